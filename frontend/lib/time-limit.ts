/**
 * Runs `work` with a signal that aborts after `timeoutMs`, and settles by then
 * whatever the work does: a peer that answers its headers and then stalls the
 * body is given up on as surely as one that never answers. Aborting the signal
 * ends a fetch and its body read; the race settles at the limit even where a
 * platform would keep reading. The timer runs on the platform's clock, so fake
 * timers in tests do not hold it. Rejects with the signal's reason at the limit.
 */
export function withinTimeLimit<T>(timeoutMs: number, work: (signal: AbortSignal) => Promise<T>): Promise<T> {
	const signal = AbortSignal.timeout(timeoutMs);
	const exchange = work(signal);
	// Settles after the race is decided when the limit wins; nobody waits for it then.
	exchange.catch(() => {});
	const limit = new Promise<never>((_, reject) => {
		if (signal.aborted) reject(signal.reason);
		signal.addEventListener('abort', () => reject(signal.reason), { once: true });
	});
	return Promise.race([exchange, limit]);
}
