// What the sidebar and the page header show of the engine connection.

export type EngineState = 'stopped' | 'starting' | 'running' | 'error';

export function engineStatusText(status: string): string {
	return `Engine: ${status}`;
}

/** Sidebar dot: live green, failed red, idle grey. */
export function sidebarDotClass(status: string): string {
	if (status === 'running') return 'bg-korvane-green-500 animate-pulse-soft';
	if (status === 'error') return 'bg-korvane-red-500';
	return 'bg-slate-600';
}

/** The sidebar's line under the status, or null while there is nothing to count. */
export function sidebarCountsLine(
	isRunning: boolean,
	hasEngineStatus: boolean,
	total: number,
	chainLength: number
): string | null {
	if (!isRunning || !hasEngineStatus) return null;
	return `${total} memories | Chain: ${chainLength}`;
}

/** Header dot: only running or not; the sidebar is the one that tells the states apart. */
export function headerDotClass(isRunning: boolean): string {
	return isRunning ? 'bg-korvane-green-500' : 'bg-korvane-red-500';
}

export function headerCountText(isRunning: boolean, total: number): string | null {
	return isRunning ? `${total} memories` : null;
}
