// The soft pulse without a frame every 16 ms.
//
// Drawn by the browser, an endless opacity animation repaints the window at
// the display's rate for as long as it is on screen; without a GPU every one
// of those frames is composited in software, which for one 8 px dot came to
// several cores. The theme therefore declares `pulseSoft` paused, and this
// clock moves every paused pulse to the same point of its 2 s cycle, but only
// at the moments where the eased opacity has moved on by one step: the curve is
// the declared one (the browser still computes each value from the key frames
// and the timing function), seen in STEPS_PER_HALF steps each way. Nothing is
// scheduled while the page is hidden.

export const PULSE_NAME = 'pulseSoft';
export const PULSE_PERIOD_MS = 2000;
/** Steps of opacity from 1 down to 0.6, and as many back up. */
export const STEPS_PER_HALF = 8;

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

/** The first scheduled time after `phase` (ms into the cycle), as a delay from it. */
export function delayToNextStep(schedule: readonly number[], phase: number, period: number = PULSE_PERIOD_MS): number {
	const next = schedule.find((t) => t > phase + 0.5);
	return (next ?? period + schedule[0]) - phase;
}

interface PulseAnimation {
	readonly animationName?: string;
	readonly playState: string;
	currentTime: number | null | { readonly value: number };
	pause(): void;
}

export interface PulseHost {
	getAnimations(): readonly unknown[];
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

const isPulse = (animation: unknown): animation is PulseAnimation =>
	typeof animation === 'object' && animation !== null && (animation as PulseAnimation).animationName === PULSE_NAME;

/** Starts the clock for the page; returns what stops it. */
export function startPulseClock(options: PulseClockOptions = {}): () => void {
	const host = options.host ?? (document as unknown as PulseHost);
	const now = options.now ?? (() => performance.now());
	const setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
	const clearTimer = options.clearTimer ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>));
	const schedule = pulseSchedule(options.steps ?? STEPS_PER_HALF);
	let timer: unknown = null;

	// Every pulse shows the same point of the cycle, so a new one joins in step.
	const align = () => {
		const phase = now() % PULSE_PERIOD_MS;
		for (const animation of host.getAnimations()) {
			if (!isPulse(animation)) continue;
			if (animation.playState !== 'paused') animation.pause();
			animation.currentTime = phase;
		}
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

	host.addEventListener('visibilitychange', restart);
	host.addEventListener('animationstart', joined, true);
	tick();
	return () => {
		if (timer !== null) clearTimer(timer);
		timer = null;
		host.removeEventListener('visibilitychange', restart);
		host.removeEventListener('animationstart', joined, true);
	};
}
