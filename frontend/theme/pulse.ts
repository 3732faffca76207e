// The soft pulse without a frame every 16 ms.
//
// Drawn by the browser, an endless opacity animation repaints the window at
// the display's rate for as long as it is on screen; without a GPU every one
// of those frames is composited in software, which for one 8 px dot came to
// several cores. The theme therefore declares `pulseSoft` paused, and this
// clock gives every element that carries it the opacity of the same point of
// the 2 s cycle, but only at the moments where that opacity has moved on by one
// step: the declared curve (1, 0.6 halfway, ease-in-out), seen in
// STEPS_PER_HALF steps each way. The value is set on the element itself, as an
// important declaration, which a paused animation gives way to; asking the
// animation to seek instead keeps the browser's frame clock busy for every
// step. Nothing is scheduled while the page is hidden.
//
// The pulsing elements are found by the theme's class, not by asking the
// document for its animations: that gives every animation and transition of
// the page (the sidebar's colour changes on every navigation among them) a
// script object, and the web view kept those, with their elements, after the
// animations had ended; asked at every step, that came to megabytes over a few
// hundred page visits.

export const PULSE_NAME = 'pulseSoft';
/** The theme's class that carries the soft pulse (`--animate-pulse-soft`). */
export const PULSE_CLASS = 'animate-pulse-soft';
export const PULSE_PERIOD_MS = 2000;
/** Steps of opacity from 1 down to 0.6, and as many back up. */
export const STEPS_PER_HALF = 8;
/** The key frames of `pulseSoft` in the theme: full opacity at both ends, this halfway. */
export const PULSE_LOW = 0.6;

// ease-in-out is cubic-bezier(0.42, 0, 0.58, 1).
const X1 = 0.42;
const X2 = 0.58;
const bezier = (t: number, p1: number, p2: number) => 3 * p1 * t * (1 - t) ** 2 + 3 * p2 * t * t * (1 - t) + t ** 3;

/** The ease-in-out progress at a fraction x of the way (0..1). */
export function easeInOut(x: number): number {
	let lo = 0;
	let hi = 1;
	for (let i = 0; i < 40; i++) {
		const mid = (lo + hi) / 2;
		if (bezier(mid, X1, X2) < x) lo = mid;
		else hi = mid;
	}
	return bezier((lo + hi) / 2, 0, 1);
}

/** Where within the half-cycle (0..1) the eased progress reaches `progress`; the inverse of easeInOut. */
function fractionAt(progress: number): number {
	if (progress <= 0) return 0;
	let lo = 0;
	let hi = 1;
	for (let i = 0; i < 40; i++) {
		const mid = (lo + hi) / 2;
		if (easeInOut(mid) < progress) lo = mid;
		else hi = mid;
	}
	return (lo + hi) / 2;
}

/**
 * The times within one cycle (ms, ascending, starting at 0) at which the pulse
 * has moved one more step: at 0 it is at full opacity, halfway at 0.6.
 */
export function pulseSchedule(steps: number = STEPS_PER_HALF, period: number = PULSE_PERIOD_MS): number[] {
	const half = period / 2;
	const times: number[] = [];
	for (let j = 0; j < steps; j++) times.push(fractionAt(j / steps) * half);
	for (let j = 0; j < steps; j++) times.push(half + fractionAt(j / steps) * half);
	return times;
}

/** The opacity the key frames give `ms` into the cycle. */
export function pulseOpacity(ms: number, period: number = PULSE_PERIOD_MS): number {
	const half = period / 2;
	const t = ((ms % period) + period) % period;
	const fall = 1 - PULSE_LOW;
	return t < half ? 1 - fall * easeInOut(t / half) : PULSE_LOW + fall * easeInOut((t - half) / half);
}

/** The first scheduled time after `phase` (ms into the cycle), as a delay from it. */
export function delayToNextStep(schedule: readonly number[], phase: number, period: number = PULSE_PERIOD_MS): number {
	const next = schedule.find((t) => t > phase + 0.5);
	return (next ?? period + schedule[0]) - phase;
}

interface Styled {
	readonly style: { setProperty(name: string, value: string, priority?: string): void; removeProperty(name: string): unknown };
}

export interface PulseHost {
	/** The elements with the class, as a live list (the document's own). */
	getElementsByClassName(name: string): Iterable<Styled>;
	readonly visibilityState: string;
	addEventListener(type: string, listener: (event: Event) => void, options?: boolean): void;
	removeEventListener(type: string, listener: (event: Event) => void, options?: boolean): void;
}

export interface PulseClockOptions {
	host?: PulseHost;
	now?: () => number;
	setTimer?: (fn: () => void, ms: number) => unknown;
	clearTimer?: (handle: unknown) => void;
	steps?: number;
}

/** Starts the clock for the page; returns what stops it. */
export function startPulseClock(options: PulseClockOptions = {}): () => void {
	const host = options.host ?? (document as unknown as PulseHost);
	const now = options.now ?? (() => performance.now());
	const setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
	const clearTimer = options.clearTimer ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>));
	const schedule = pulseSchedule(options.steps ?? STEPS_PER_HALF);
	const styled = new Set<Styled>();
	const pulsing = host.getElementsByClassName(PULSE_CLASS);
	let timer: unknown = null;

	const release = (element: Styled) => {
		element.style.removeProperty('opacity');
		styled.delete(element);
	};
	// Every pulse shows the same point of the cycle, so a new one joins in step;
	// an element that no longer pulses gets its own opacity back.
	const align = () => {
		const phase = now() % PULSE_PERIOD_MS;
		const value = pulseOpacity(phase).toFixed(3);
		const seen = new Set<Styled>();
		for (const target of pulsing) {
			target.style.setProperty('opacity', value, 'important');
			seen.add(target);
			styled.add(target);
		}
		for (const element of styled) if (!seen.has(element)) release(element);
		return phase;
	};
	const tick = () => {
		timer = null;
		if (host.visibilityState === 'hidden') return;
		const phase = align();
		timer = setTimer(tick, delayToNextStep(schedule, phase));
	};
	const restart = () => {
		if (timer !== null) clearTimer(timer);
		timer = null;
		tick();
	};
	const joined = (event: Event) => {
		if ((event as AnimationEvent).animationName === PULSE_NAME) align();
	};
	const left = (event: Event) => {
		if ((event as AnimationEvent).animationName !== PULSE_NAME) return;
		const element = event.target as unknown as Styled | null;
		if (element && styled.has(element)) release(element);
	};

	host.addEventListener('visibilitychange', restart);
	host.addEventListener('animationstart', joined, true);
	host.addEventListener('animationcancel', left, true);
	tick();
	return () => {
		if (timer !== null) clearTimer(timer);
		timer = null;
		for (const element of [...styled]) release(element);
		host.removeEventListener('visibilitychange', restart);
		host.removeEventListener('animationstart', joined, true);
		host.removeEventListener('animationcancel', left, true);
	};
}
