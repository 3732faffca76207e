import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeCloud } from '../../tests/fixtures/cloud/server.js';
import { CloudClient } from './cloud/client';
import { BATCH_SIZE, FLUSH_INTERVAL_MS, TELEMETRY_KEY, TelemetryQueue } from './telemetry.svelte';

function memoryStorage(initial: Record<string, string> = {}) {
	const items = new Map(Object.entries(initial));
	return {
		items,
		getItem: (key: string) => items.get(key) ?? null,
		setItem: (key: string, value: string) => void items.set(key, value)
	};
}

function recordingIngest() {
	const batches: unknown[][] = [];
	return { batches, ingest: async (events: unknown[]) => void batches.push(events) };
}

const events = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ event: 'page_view', n: from + i }));

beforeEach(() => vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] }));
afterEach(() => vi.useRealTimers());

describe('the opt-in at creation', () => {
	it.each([
		['no entry', {}, true],
		['"true"', { [TELEMETRY_KEY]: 'true' }, true],
		['"false"', { [TELEMETRY_KEY]: 'false' }, false],
		['anything else', { [TELEMETRY_KEY]: 'off' }, true]
	])('%s gives %s, and no timer starts either way', (_name, stored, enabled) => {
		const storage = memoryStorage(stored);
		const queue = new TelemetryQueue(storage, recordingIngest().ingest);
		expect(queue.enabled).toBe(enabled);
		expect(vi.getTimerCount()).toBe(0);
		expect(storage.items).toEqual(new Map(Object.entries(stored)));
	});
});

describe('setEnabled', () => {
	it('stores the choice as text, and starts one flush timer when turned on', () => {
		const storage = memoryStorage({ [TELEMETRY_KEY]: 'false' });
		const queue = new TelemetryQueue(storage, recordingIngest().ingest);
		queue.setEnabled(true);
		queue.setEnabled(true);
		expect([queue.enabled, storage.getItem(TELEMETRY_KEY), vi.getTimerCount()]).toEqual([true, 'true', 1]);
		queue.setEnabled(false);
		expect([queue.enabled, storage.getItem(TELEMETRY_KEY), vi.getTimerCount()]).toEqual([false, 'false', 0]);
		queue.setEnabled(false);
		expect(vi.getTimerCount()).toBe(0);
	});

	it('turning it off drops what is queued; turning it on again starts from an empty queue', async () => {
		const { batches, ingest } = recordingIngest();
		const queue = new TelemetryQueue(memoryStorage(), ingest);
		queue.setEnabled(true);
		for (const event of events(3)) queue.track(event);
		queue.setEnabled(false);
		queue.track({ event: 'while off' });
		queue.setEnabled(true);
		expect(queue.pending).toBe(0);
		await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
		expect(batches).toEqual([]);
	});
});

describe('flushing', () => {
	it('sends nothing while the queue is empty, however long the timer runs', async () => {
		const { batches, ingest } = recordingIngest();
		const queue = new TelemetryQueue(memoryStorage(), ingest);
		queue.setEnabled(true);
		await vi.advanceTimersByTimeAsync(5 * FLUSH_INTERVAL_MS);
		expect(batches).toEqual([]);
	});

	it('sends the oldest 50 events every 60,000 ms, and the rest on later ticks', async () => {
		const { batches, ingest } = recordingIngest();
		const queue = new TelemetryQueue(memoryStorage(), ingest);
		queue.setEnabled(true);
		const queued = events(120);
		for (const event of queued) queue.track(event);

		await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS - 1);
		expect(batches).toEqual([]);
		await vi.advanceTimersByTimeAsync(1);
		expect(batches).toEqual([queued.slice(0, BATCH_SIZE)]);
		await vi.advanceTimersByTimeAsync(2 * FLUSH_INTERVAL_MS);
		expect(batches).toEqual([queued.slice(0, 50), queued.slice(50, 100), queued.slice(100)]);
		expect(queue.pending).toBe(0);
	});

	it('a failed batch is not queued again', async () => {
		const sent: unknown[][] = [];
		const queue = new TelemetryQueue(memoryStorage(), async (batch) => {
			sent.push(batch);
			return { success: false, error: 'Network error', code: 'NETWORK_ERROR' };
		});
		queue.setEnabled(true);
		for (const event of events(2)) queue.track(event);
		await queue.flush();
		await queue.flush();
		expect([sent.length, queue.pending]).toEqual([1, 0]);
	});

	it('does nothing while the opt-in is off', async () => {
		const { batches, ingest } = recordingIngest();
		const queue = new TelemetryQueue(memoryStorage({ [TELEMETRY_KEY]: 'false' }), ingest);
		queue.track({ event: 'x' });
		await queue.flush();
		expect([batches, queue.pending]).toEqual([[], 0]);
	});
});

describe('through the cloud client', () => {
	let cloud: Awaited<ReturnType<typeof startFakeCloud>>;
	beforeAll(async () => {
		cloud = await startFakeCloud();
	});
	afterAll(() => cloud.close());

	it('posts each batch as `events` to /telemetry/events without a token, and the cloud records them', async () => {
		const client = new CloudClient(cloud.url);
		client.setAccessToken('at_should_not_be_sent');
		const queue = new TelemetryQueue(memoryStorage(), (batch) => client.telemetryApi.ingest(batch));
		queue.setEnabled(true);
		const queued = events(60);
		for (const event of queued) queue.track(event);

		await queue.flush();
		const posts = cloud.requests.filter((r: { path: string }) => r.path === '/telemetry/events');
		expect(posts.length).toBe(1);
		expect(posts[0].method).toBe('POST');
		expect(posts[0].headers.authorization).toBeUndefined();
		expect(posts[0].body).toEqual({ events: queued.slice(0, 50) });
		expect(cloud.telemetry).toEqual(queued.slice(0, 50));
	});
});
