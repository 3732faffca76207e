// Taken at load, so that tests running fake timers do not hold the limit.
const realSetTimeout = globalThis.setTimeout;
const realClearTimeout = globalThis.clearTimeout;

export interface LimitTimers {
	set(fn: () => void, ms: number): unknown;
	clear(handle: unknown): void;
}

const PLATFORM_TIMERS: LimitTimers = {
	set: (fn, ms) => realSetTimeout(fn, ms),
	clear: (handle) => realClearTimeout(handle as ReturnType<typeof setTimeout>)
};

/**
 * Runs `work` with a signal that aborts after `timeoutMs`, and settles by then
 * whatever the work does: a peer that answers its headers and then stalls the
 * body is given up on as surely as one that never answers. Aborting the signal
 * ends a fetch and its body read; the race settles at the limit even where a
 * platform would keep reading. The timer runs on the platform's clock, so fake
 * timers in tests do not hold it. Rejects with a "TimeoutError" at the limit.
 *
 * The limit ends with the exchange: once the work has settled, its timer is
 * cleared, so that the signal, the fetch that hangs on it and the answer are
 * not kept until the limit (ten minutes for the engine's long work).
 */
export function withinTimeLimit<T>(
	timeoutMs: number,
	work: (signal: AbortSignal) => Promise<T>,
	timers: LimitTimers = PLATFORM_TIMERS
): Promise<T> {
	const controller = new AbortController();
	let timer: unknown = null;
	const limit = new Promise<never>((_, reject) => {
		timer = timers.set(() => {
			timer = null;
			const reason = new DOMException('The operation timed out.', 'TimeoutError');
			controller.abort(reason);
			reject(reason);
		}, timeoutMs);
	});
	const exchange = work(controller.signal);
	// Settles after the race is decided when the limit wins; nobody waits for it then.
	exchange.catch(() => {});
	return Promise.race([exchange, limit]).finally(() => {
		if (timer !== null) timers.clear(timer);
		timer = null;
	});
}
