// The desktop shell moves the page (tray "Dashboard"/"Settings") by evaluating
// `window.__korvaneNavigate("/dashboard")`. The hook hands the path to the
// client router, so the document is never reloaded and the session gate
// applies as to any other navigation.

export type Navigate = (path: string) => unknown;

type HookHost = { __korvaneNavigate?: (path: string) => boolean };

declare global {
	interface Window {
		__korvaneNavigate?: (path: string) => boolean;
	}
}

/**
 * An absolute path of this application: one leading "/" (never "//" or "/\",
 * which URL parsers may read as another host) and no control characters or
 * blanks, which URL parsers drop or rewrite.
 */
export function isAppPath(path: unknown): path is string {
	return typeof path === 'string' && /^\/(?![/\\])[^\s\u0000-\u001f\u007f]*$/.test(path);
}

/**
 * Installs the hook on `host` (the window) and returns its removal. The hook
 * answers whether it accepted the path; the navigation itself runs after it returns.
 */
export function installNavigationHook(navigate: Navigate, host: HookHost = window): () => void {
	const hook = (path: string): boolean => {
		if (!isAppPath(path)) {
			console.warn('navigation refused, not a path of this application:', path);
			return false;
		}
		Promise.resolve()
			.then(() => navigate(path))
			.catch((err) => console.error(`navigation to ${path} failed:`, err));
		return true;
	};
	host.__korvaneNavigate = hook;
	return () => {
		if (host.__korvaneNavigate === hook) delete host.__korvaneNavigate;
	};
}
