import { describe, expect, it } from 'vitest';
import { withinTimeLimit, type LimitTimers } from './time-limit';

function fakeTimers() {
	const live = new Set<{ fn: () => void }>();
	const timers: LimitTimers = {
		set: (fn) => {
			const t = { fn };
			live.add(t);
			return t;
		},
		clear: (t) => void live.delete(t as { fn: () => void })
	};
	const fire = () => {
		for (const t of [...live]) {
			live.delete(t);
			t.fn();
		}
	};
	return { timers, live, fire };
}

describe('withinTimeLimit', () => {
	it.each([
		['answered', () => Promise.resolve('answer')],
		['failed', () => Promise.reject(new Error('refused'))]
	])('holds no timer once the work has %s, and its signal never aborts', async (_, outcome) => {
		const t = fakeTimers();
		let given: AbortSignal | null = null;
		const call = withinTimeLimit(
			8000,
			(signal) => {
				given = signal;
				return outcome();
			},
			t.timers
		);
		await call.catch(() => {});
		expect(t.live.size).toBe(0);
		t.fire();
		expect(given!.aborted).toBe(false);
	});

	it('at the limit aborts the signal and rejects with a time-out, whatever the work does', async () => {
		const t = fakeTimers();
		let given: AbortSignal | null = null;
		const call = withinTimeLimit(
			8000,
			(signal) => {
				given = signal;
				return new Promise<string>(() => {});
			},
			t.timers
		);
		expect(t.live.size).toBe(1);
		t.fire();
		await expect(call).rejects.toMatchObject({ name: 'TimeoutError' });
		expect(given!.aborted).toBe(true);
		expect((given!.reason as DOMException).name).toBe('TimeoutError');
	});
});
