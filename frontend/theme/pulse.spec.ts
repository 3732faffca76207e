import { describe, expect, it } from 'vitest';
import { delayToNextStep, easeInOut, PULSE_NAME, PULSE_PERIOD_MS, pulseSchedule, startPulseClock, type PulseHost } from './pulse';

// The opacity the key frames give at a time of the cycle, as the browser
// computes it: 1 at the ends, 0.6 halfway, ease-in-out on each half.
function keyFrameOpacity(ms: number): number {
	const half = PULSE_PERIOD_MS / 2;
	const t = ms % PULSE_PERIOD_MS;
	return t < half ? 1 - 0.4 * easeInOut(t / half) : 0.6 + 0.4 * easeInOut((t - half) / half);
}

describe('easeInOut', () => {
	// Reference points of cubic-bezier(0.42, 0, 0.58, 1).
	it.each([
		[0, 0],
		[0.1, 0.0198],
		[0.25, 0.1291],
		[0.5, 0.5],
		[0.75, 0.8709],
		[1, 1]
	])('at %f is %f', (x, y) => {
		expect(easeInOut(x)).toBeCloseTo(y, 3);
	});
});

describe('pulseSchedule', () => {
	it('wakes where the opacity has moved on by one equal step, down and back up', () => {
		const schedule = pulseSchedule(8);
		expect(schedule).toHaveLength(16);
		expect(schedule[0]).toBe(0);
		expect(schedule[8]).toBe(PULSE_PERIOD_MS / 2);
		expect([...schedule].sort((a, b) => a - b)).toEqual(schedule);
		schedule.forEach((t, i) => {
			const level = i < 8 ? 1 - 0.05 * i : 0.6 + 0.05 * (i - 8);
			expect(keyFrameOpacity(t)).toBeCloseTo(level, 3);
		});
	});

	it('spends longer at the ends of the cycle than in its middle, as the easing does', () => {
		const schedule = pulseSchedule(8);
		const gaps = schedule.slice(1, 8).map((t, i) => t - schedule[i]);
		expect(gaps[0]).toBeGreaterThan(gaps[3]);
		expect(gaps[6]).toBeGreaterThan(gaps[3]);
	});
});

describe('delayToNextStep', () => {
	const schedule = [0, 500, 1000, 1500];
	it.each([
		[0, 500],
		[200, 300],
		[499.8, 500.2], // a timer that fires a hair early does not step twice
		[1500, 500],
		[1900, 100] // past the last step: the first one of the next cycle
	])('from %f ms waits %f ms', (phase, delay) => {
		expect(delayToNextStep(schedule, phase, 2000)).toBeCloseTo(delay, 6);
	});
});

class FakeAnimation {
	currentTime: number | null = 0;
	constructor(
		readonly animationName: string,
		public playState = 'paused'
	) {}
	pause() {
		this.playState = 'paused';
	}
}

function fakeHost() {
	const listeners = new Map<string, Set<(event: Event) => void>>();
	const timers: { fn: () => void; ms: number; cleared: boolean }[] = [];
	let clock = 0;
	const animations: FakeAnimation[] = [];
	const host: PulseHost & { visibilityState: string } = {
		visibilityState: 'visible',
		getAnimations: () => animations,
		addEventListener: (type, fn) => {
			if (!listeners.has(type)) listeners.set(type, new Set());
			listeners.get(type)!.add(fn);
		},
		removeEventListener: (type, fn) => listeners.get(type)?.delete(fn)
	};
	const emit = (type: string, event: object = {}) => listeners.get(type)?.forEach((fn) => fn(event as Event));
	const pending = () => timers.filter((t) => !t.cleared);
	const options = {
		host,
		now: () => clock,
		setTimer: (fn: () => void, ms: number) => {
			const timer = { fn, ms, cleared: false };
			timers.push(timer);
			return timer;
		},
		clearTimer: (timer: unknown) => {
			(timer as { cleared: boolean }).cleared = true;
		},
		steps: 8
	};
	/** Runs the one pending timer, with the clock moved on by its delay. */
	const fire = () => {
		const [timer] = pending();
		timer.cleared = true;
		clock += timer.ms;
		timer.fn();
	};
	return {
		host,
		options,
		animations,
		emit,
		pending,
		fire,
		listeners,
		setClock: (ms: number) => (clock = ms)
	};
}

describe('startPulseClock', () => {
	it('moves every soft pulse, and nothing else, to the same point of the cycle at each step', () => {
		const f = fakeHost();
		const dot = new FakeAnimation(PULSE_NAME);
		const tile = new FakeAnimation(PULSE_NAME, 'running');
		const spinner = new FakeAnimation('spin', 'running');
		f.animations.push(dot, tile, spinner);
		f.setClock(4_321);
		const stop = startPulseClock(f.options);

		expect(dot.currentTime).toBe(321);
		expect(tile).toMatchObject({ currentTime: 321, playState: 'paused' });
		expect(spinner).toMatchObject({ currentTime: 0, playState: 'running' });

		const schedule = pulseSchedule(8);
		const next = schedule.find((t) => t > 321)!;
		expect(f.pending()).toHaveLength(1);
		expect(f.pending()[0].ms).toBeCloseTo(next - 321, 6);
		f.fire();
		expect(dot.currentTime).toBeCloseTo(next, 6);
		expect(tile.currentTime).toBeCloseTo(next, 6);
		expect(f.pending()).toHaveLength(1);
		stop();
	});

	it('schedules nothing while the page is hidden and starts again when it shows', () => {
		const f = fakeHost();
		const dot = new FakeAnimation(PULSE_NAME);
		f.animations.push(dot);
		f.host.visibilityState = 'hidden';
		const stop = startPulseClock(f.options);
		expect(f.pending()).toHaveLength(0);
		expect(dot.currentTime).toBe(0);

		f.setClock(1_000);
		f.host.visibilityState = 'visible';
		f.emit('visibilitychange');
		expect(dot.currentTime).toBe(1_000);
		expect(f.pending()).toHaveLength(1);

		// Hidden again: the pending step finds the page hidden and schedules no other.
		f.host.visibilityState = 'hidden';
		f.fire();
		expect(f.pending()).toHaveLength(0);
		stop();
	});

	it('brings a pulse that starts between two steps into line at once', () => {
		const f = fakeHost();
		const stop = startPulseClock(f.options);
		const late = new FakeAnimation(PULSE_NAME);
		f.animations.push(late);
		f.setClock(750);
		f.emit('animationstart', { animationName: 'spin' });
		expect(late.currentTime).toBe(0);
		f.emit('animationstart', { animationName: PULSE_NAME });
		expect(late.currentTime).toBe(750);
		stop();
	});

	it('leaves no timer and no listener behind once stopped', () => {
		const f = fakeHost();
		const stop = startPulseClock(f.options);
		stop();
		expect(f.pending()).toHaveLength(0);
		expect([...f.listeners.values()].every((set) => set.size === 0)).toBe(true);
	});
});
