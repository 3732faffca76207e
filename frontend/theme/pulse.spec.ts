import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import {
	delayToNextStep,
	easeInOut,
	PULSE_LOW,
	PULSE_CLASS,
	PULSE_NAME,
	PULSE_PERIOD_MS,
	pulseOpacity,
	pulseSchedule,
	startPulseClock,
	type PulseHost
} from './pulse';

describe('easeInOut', () => {
	// Reference points of cubic-bezier(0.42, 0, 0.58, 1).
	it.each([
		[0, 0],
		[0.1, 0.0197],
		[0.25, 0.1292],
		[0.5, 0.5],
		[0.75, 0.8708],
		[1, 1]
	])('at %f is %f', (x, y) => {
		expect(easeInOut(x)).toBeCloseTo(y, 3);
	});
});

describe('pulseOpacity', () => {
	it.each([
		[0, 1],
		[250, 1 - 0.4 * 0.12916],
		[500, 0.8],
		[1000, 0.6],
		[1500, 0.8],
		[1750, 1 - 0.4 * 0.12916],
		[2000, 1],
		[2500, 0.8]
	])('%f ms into the cycle is %f', (ms, opacity) => {
		expect(pulseOpacity(ms)).toBeCloseTo(opacity, 3);
	});

	it('follows the key frames the theme declares', () => {
		const css = readFileSync(new URL('./app.css', import.meta.url), 'utf8');
		const frames = css.slice(css.indexOf(`@keyframes ${PULSE_NAME}`));
		expect(frames).toMatch(/^@keyframes pulseSoft \{\s*0%,\s*100% \{\s*opacity: 1;\s*\}\s*50% \{\s*opacity: ([\d.]+);/);
		expect(Number(frames.match(/50% \{\s*opacity: ([\d.]+);/)![1])).toBe(PULSE_LOW);
		expect(css).toContain(`--animate-pulse-soft: ${PULSE_NAME} ${PULSE_PERIOD_MS / 1000}s ease-in-out infinite;`);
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
			expect(pulseOpacity(t)).toBeCloseTo(level, 3);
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

class FakeElement {
	readonly props = new Map<string, [string, string]>();
	readonly style = {
		setProperty: (name: string, value: string, priority = '') => void this.props.set(name, [value, priority]),
		removeProperty: (name: string) => this.props.delete(name)
	};
	opacity() {
		return this.props.get('opacity') ?? null;
	}
}

function fakeHost() {
	const listeners = new Map<string, Set<(event: Event) => void>>();
	const timers: { fn: () => void; ms: number; cleared: boolean }[] = [];
	let clock = 0;
	// The elements with the pulse's class, live as the document's list is.
	const pulsing: FakeElement[] = [];
	const host: PulseHost & { visibilityState: string; getAnimations(): never } = {
		visibilityState: 'visible',
		getElementsByClassName: (name) => (name === PULSE_CLASS ? pulsing : []),
		// The document's animations come each with a script object that the web
		// view keeps long after the animation: the clock must not ask for them.
		getAnimations: () => {
			throw new Error('the pulse clock asked the document for its animations');
		},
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
	return { host, options, pulsing, emit, pending, fire, listeners, setClock: (ms: number) => (clock = ms) };
}

describe('startPulseClock', () => {
	it('gives every element with the soft pulse class the opacity of the same point of the cycle at each step', () => {
		const f = fakeHost();
		const dot = new FakeElement();
		const tile = new FakeElement();
		f.pulsing.push(dot, tile);
		f.setClock(4_321);
		const stop = startPulseClock(f.options);

		expect(dot.opacity()).toEqual([pulseOpacity(321).toFixed(3), 'important']);
		expect(tile.opacity()).toEqual(dot.opacity());

		const schedule = pulseSchedule(8);
		const next = schedule.find((t) => t > 321)!;
		expect(f.pending()).toHaveLength(1);
		expect(f.pending()[0].ms).toBeCloseTo(next - 321, 6);
		f.fire();
		expect(Number(dot.opacity()![0])).toBeCloseTo(pulseOpacity(next), 3);
		expect(tile.opacity()).toEqual(dot.opacity());
		expect(f.pending()).toHaveLength(1);
		stop();
	});

	it('gives an element that stops pulsing its own opacity back, at once when its animation is cancelled', () => {
		const f = fakeHost();
		const dot = new FakeElement();
		const tile = new FakeElement();
		f.pulsing.push(dot, tile);
		const stop = startPulseClock(f.options);
		expect(dot.opacity()).not.toBeNull();

		// The dot turns red: its class, and with it the animation, is gone.
		f.pulsing.splice(0, 1);
		f.emit('animationcancel', { animationName: PULSE_NAME, target: dot });
		expect(dot.opacity()).toBeNull();

		// The tile leaves without an event: the next step notices.
		f.pulsing.splice(0, 1);
		f.fire();
		expect(tile.opacity()).toBeNull();
		stop();
	});

	it('schedules nothing while the page is hidden and starts again when it shows', () => {
		const f = fakeHost();
		const dot = new FakeElement();
		f.pulsing.push(dot);
		f.host.visibilityState = 'hidden';
		const stop = startPulseClock(f.options);
		expect(f.pending()).toHaveLength(0);
		expect(dot.opacity()).toBeNull();

		f.setClock(1_000);
		f.host.visibilityState = 'visible';
		f.emit('visibilitychange');
		expect(dot.opacity()).toEqual(['0.600', 'important']);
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
		const late = new FakeElement();
		f.pulsing.push(late);
		f.setClock(500);
		f.emit('animationstart', { animationName: 'spin' });
		expect(late.opacity()).toBeNull();
		f.emit('animationstart', { animationName: PULSE_NAME });
		expect(late.opacity()).toEqual(['0.800', 'important']);
		stop();
	});

	it('leaves no timer, no listener and no opacity of its own behind once stopped', () => {
		const f = fakeHost();
		const dot = new FakeElement();
		f.pulsing.push(dot);
		const stop = startPulseClock(f.options);
		stop();
		expect(f.pending()).toHaveLength(0);
		expect([...f.listeners.values()].every((set) => set.size === 0)).toBe(true);
		expect(dot.opacity()).toBeNull();
	});
});
