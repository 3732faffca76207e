// The usage-data opt-in and its queue. One instance for the life of the page
// application: the choice is read from local storage once, and the flush timer,
// once the user switches the opt-in on, keeps running after the Settings page
// is left, until the opt-in goes off again.
import { telemetryApi } from '$lib/cloud/client';

export const TELEMETRY_KEY = 'korvane_telemetry_enabled';
export const FLUSH_INTERVAL_MS = 60_000;
export const BATCH_SIZE = 50;

export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem'>;
export type Ingest = (events: unknown[]) => Promise<unknown>;

export class TelemetryQueue {
	#enabled = $state(true);
	#queue: unknown[] = [];
	#timer: ReturnType<typeof setInterval> | null = null;
	#storage: KeyValueStorage;
	#ingest: Ingest;

	constructor(storage: KeyValueStorage, ingest: Ingest) {
		this.#storage = storage;
		this.#ingest = ingest;
		// Only an explicit "false" opts out; no entry at all counts as on. No
		// timer starts here, whatever was stored.
		this.#enabled = storage.getItem(TELEMETRY_KEY) !== 'false';
	}

	get enabled(): boolean {
		return this.#enabled;
	}

	/** Events waiting for the next flush. */
	get pending(): number {
		return this.#queue.length;
	}

	/** Queues one event; while the user has not opted in it is dropped. */
	track(event: unknown): void {
		if (this.#enabled) this.#queue.push(event);
	}

	setEnabled(on: boolean): void {
		this.#enabled = on;
		this.#storage.setItem(TELEMETRY_KEY, on ? 'true' : 'false');
		if (on && this.#timer === null) {
			this.#timer = setInterval(() => void this.flush(), FLUSH_INTERVAL_MS);
		} else if (!on && this.#timer !== null) {
			clearInterval(this.#timer);
			this.#timer = null;
			this.#queue = [];
		}
	}

	/** Sends the oldest events, at most one batch; a failed batch is not queued again. */
	async flush(): Promise<void> {
		if (this.#queue.length === 0 || !this.#enabled) return;
		const batch = this.#queue.splice(0, BATCH_SIZE);
		// The answer is not looked at: the cloud client never throws, and a lost batch stays lost.
		await this.#ingest(batch);
	}
}

let instance: TelemetryQueue | null = null;

/** The application's one queue, created on first use. */
export function telemetry(): TelemetryQueue {
	instance ??= new TelemetryQueue(localStorage, (events) => telemetryApi.ingest(events));
	return instance;
}

export function setTelemetryEnabled(on: boolean): void {
	telemetry().setEnabled(on);
}

export function isTelemetryEnabled(): boolean {
	return telemetry().enabled;
}

export function flushTelemetry(): Promise<void> {
	return telemetry().flush();
}
