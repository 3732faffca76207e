// Polling with a deadline: the only way the harness and the suites wait.

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Thrown from a waitFor condition to give up at once instead of polling on. */
export class GiveUp extends Error {}

/**
 * Calls condition until it yields a truthy value and returns that value. A
 * condition that throws is retried (the page may not be there yet) unless it
 * throws GiveUp. On timeout the error names what was awaited and the last value
 * or error seen.
 */
export async function waitFor(condition, { timeout = 10000, interval = 100, message = 'a condition' } = {}) {
	const deadline = Date.now() + timeout;
	let last;
	let lastError;
	for (;;) {
		try {
			last = await condition();
			lastError = undefined;
			if (last) return last;
		} catch (error) {
			if (error instanceof GiveUp) throw error;
			lastError = error;
		}
		if (Date.now() >= deadline) break;
		await sleep(Math.min(interval, Math.max(0, deadline - Date.now())));
	}
	const detail = lastError ? `last error: ${lastError.message}` : `last value: ${safeJson(last)}`;
	const error = new Error(`timed out after ${timeout} ms waiting for ${message} (${detail})`);
	if (lastError) error.cause = lastError;
	throw error;
}

function safeJson(value) {
	try {
		const text = JSON.stringify(value);
		return text === undefined ? String(value) : text.length > 300 ? `${text.slice(0, 300)}…` : text;
	} catch {
		return String(value);
	}
}
