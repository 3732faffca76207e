// The root layout's session gate, kept free of the router so it can be tested.

export const LOGIN_PATH = '/login';
export const HOME_PATH = '/dashboard';

/** Where start-up sends the page once the restore has settled, if anywhere. */
export function startupRedirect(restored: boolean, path: string): string | null {
	if (!restored && path !== LOGIN_PATH) return LOGIN_PATH;
	if (restored && path === LOGIN_PATH) return HOME_PATH;
	return null;
}

/** Every route but the login page needs a session; a signed-in user may stay on it. */
export function gateRedirect(ready: boolean, authenticated: boolean, path: string): string | null {
	return ready && !authenticated && path !== LOGIN_PATH ? LOGIN_PATH : null;
}

export interface StartupSteps {
	restore(): Promise<boolean>;
	currentPath(): string;
	navigate(path: string): unknown;
	markReady(): void;
	startEngine(): unknown;
}

/**
 * Runs once per page load. The engine starts whatever the restore gave, and only
 * after the page knows the session, so no page fetches before that.
 */
export async function runStartup(steps: StartupSteps): Promise<void> {
	let restored = false;
	try {
		restored = await steps.restore();
	} catch (err) {
		console.error('session restore failed:', err);
	}
	const target = startupRedirect(restored, steps.currentPath());
	if (target) settle(steps.navigate(target), 'navigation failed:');
	steps.markReady();
	settle(steps.startEngine(), 'engine start failed:');
}

// Neither is awaited, but a rejection must not go unreported.
function settle(result: unknown, message: string): void {
	Promise.resolve(result).catch((err) => console.error(message, err));
}
