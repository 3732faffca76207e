// Drives the connection against fake engines over real HTTP. The probe list is
// fixed (19741, 19742, 9741, 9742, 9743, 8741), so those ports must be free on
// this machine; engines are put on them only where a case needs one. Only the
// interval timers are faked: sockets, request time limits and the fake
// engine's own delays keep the real clock.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { DOWNLOAD_URL } from '$lib/settings';
import { startFakeEngine } from '../../../tests/fixtures/engine/server.js';
import { createEngineClient, type EngineClient } from './client';
import { EngineConnection, LEGACY_PORTS } from './connection.svelte';

type FakeEngine = Awaited<ReturnType<typeof startFakeEngine>>;

const NOT_RESPONDING = 'KORVANE Daemon is not responding. Try re-installing or running `korvane-daemon` manually.';
const WARNING = 'Daemon token/port not found — falling back to legacy ports';
const PORT_FILE = '.korvane/daemon_port';
const TOKEN_FILE = '.korvane/daemon_token';

// The shell's file service over a real temporary home folder, confined to
// ~/.korvane under Home the way the shell's scope confines it.
const home = vi.hoisted(() => ({ dir: '', calls: [] as string[], failRead: '' }));
vi.mock('$lib/shell/fs', async (importOriginal) => {
	const actual = await importOriginal<typeof import('$lib/shell/fs')>();
	const fs = await import('node:fs/promises');
	const { join } = await import('node:path');
	const scoped = (file: string, options?: { baseDir?: number }) => {
		if (options?.baseDir !== actual.BaseDirectory.Home || !file.startsWith('.korvane/')) throw new Error('forbidden path');
		return join(home.dir, file);
	};
	return {
		...actual,
		async exists(file: string, options?: { baseDir?: number }) {
			home.calls.push(`exists ${file}`);
			return fs.access(scoped(file, options)).then(
				() => true,
				() => false
			);
		},
		async readTextFile(file: string, options?: { baseDir?: number }) {
			home.calls.push(`read ${file}`);
			if (file === home.failRead) throw new Error('permission denied');
			return new Uint8Array(await fs.readFile(scoped(file, options)));
		}
	};
});

async function writeHome(files: Record<string, string>) {
	await mkdir(path.join(home.dir, '.korvane'), { recursive: true });
	for (const [file, text] of Object.entries(files)) await writeFile(path.join(home.dir, file), text);
}

async function until(condition: () => boolean, what: string, ms = 3_000) {
	const deadline = Date.now() + ms;
	while (!condition()) {
		if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
		await sleep(5);
	}
}

// Long enough for a loopback request that was going to happen to have arrived.
const quiet = () => sleep(150);

const lines = (engine: FakeEngine) => engine.requests.map((r) => `${r.method} ${r.path}`);

let engines: FakeEngine[] = [];
let client: EngineClient;
let asked: number[];
let connection: EngineConnection;

async function engineOn(port: number, options: Record<string, unknown> = {}) {
	const engine = await startFakeEngine({ port, seed: 'small', ...options });
	engines.push(engine);
	return engine;
}

beforeAll(async () => {
	for (const port of LEGACY_PORTS) {
		await new Promise<void>((resolve, reject) => {
			const probe = createServer();
			probe.once('error', () => reject(new Error(`port ${port} is taken on this machine; these tests need it free`)));
			probe.listen(port, '127.0.0.1', () => probe.close(() => resolve()));
		});
	}
});

beforeEach(async () => {
	vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
	home.dir = await mkdtemp(path.join(tmpdir(), 'korvane-home-'));
	home.calls = [];
	home.failRead = '';
	client = createEngineClient({ timeoutMs: 1_000 });
	asked = [];
	const health = client.health;
	client.health = () => {
		asked.push(client.port);
		return health();
	};
	connection = new EngineConnection(client);
});

afterEach(async () => {
	connection.stopSidecar();
	vi.useRealTimers();
	vi.restoreAllMocks();
	await Promise.all(engines.map((engine) => engine.close()));
	engines = [];
	await rm(home.dir, { recursive: true, force: true });
});

function silenceWarning() {
	return vi.spyOn(console, 'warn').mockImplementation(() => {});
}

// Running against an engine found through the files, with its first status in.
async function runningOn(engine: FakeEngine) {
	await connection.startSidecar();
	expect(connection.status).toBe('running');
	await until(() => connection.engineStatus !== null, 'the first status record');
	engine.clearRequests();
	asked.length = 0;
}

async function nextCheck(engine: FakeEngine, requests: number) {
	vi.advanceTimersByTime(10_000);
	await until(() => engine.requests.length >= requests, `${requests} requests`);
	await quiet();
}

describe('start from the port and token files', () => {
	it('uses the files, trimmed, and sends the token on every request', async () => {
		const warn = silenceWarning();
		const engine = await engineOn(19741, { home: home.dir, token: 'tok-123' });
		await connection.startSidecar();

		expect(connection.status).toBe('running');
		expect(connection.port).toBe(19741);
		expect([client.port, client.token]).toEqual([19741, 'tok-123']);
		expect([...home.calls].sort()).toEqual([`exists ${PORT_FILE}`, `exists ${TOKEN_FILE}`, `read ${PORT_FILE}`, `read ${TOKEN_FILE}`]);
		await until(() => engine.requests.length === 3, 'start, check and status');
		expect(lines(engine)).toEqual(['GET /health', 'GET /health', 'GET /tools/status']);
		expect(engine.requests.map((r) => r.headers.authorization)).toEqual(Array(3).fill('Bearer tok-123'));
		expect(warn).not.toHaveBeenCalled();
		expect(asked).toEqual([19741, 19741]);
	});

	it('holds no token when the token file is empty', async () => {
		const engine = await engineOn(0);
		await writeHome({ [PORT_FILE]: `${engine.port}`, [TOKEN_FILE]: '\n' });
		await connection.startSidecar();
		expect(connection.status).toBe('running');
		expect(client.token).toBeNull();
		expect(engine.requests[0].headers.authorization).toBeUndefined();
	});

	const silent: [string, (engine: FakeEngine) => Promise<unknown>][] = [
		['nothing listens there', (engine) => engine.stop()],
		['it answers an HTML page', (engine) => engine.set({ answer: 'html' })],
		['it refuses the request', (engine) => engine.set({ answers: { '/health': 'fail500' } })]
	];
	it.each(silent)('ends in "error" without probing when %s', async (_name, breakIt) => {
		const warn = silenceWarning();
		const engine = await engineOn(0, { home: home.dir, token: 'tok-x' });
		await breakIt(engine);
		await connection.startSidecar();

		expect(connection.status).toBe('error');
		expect(connection.errorMessage).toBe(NOT_RESPONDING);
		expect(connection.port).toBe(0);
		expect([client.port, client.token]).toEqual([engine.port, 'tok-x']);
		expect(asked).toEqual([engine.port]);
		expect(vi.getTimerCount()).toBe(0);
		expect(warn).not.toHaveBeenCalled();
		vi.advanceTimersByTime(60_000);
		await quiet();
		expect(asked).toHaveLength(1);
	});

	it('ends in "error" for a negative port, sending nothing', async () => {
		await writeHome({ [PORT_FILE]: '-5\n' });
		await connection.startSidecar();
		expect([connection.status, connection.errorMessage, connection.port, client.port]).toEqual(['error', NOT_RESPONDING, 0, -5]);
		expect(asked).toEqual([-5]);
	});
});

describe('probe run', () => {
	it('falls back to the legacy ports in order, without a token, and finds 9742', async () => {
		const warn = silenceWarning();
		const engine = await engineOn(9742);
		await connection.startSidecar();

		expect(warn).toHaveBeenCalledWith(WARNING);
		expect(asked.slice(0, 4)).toEqual([19741, 19742, 9741, 9742]);
		expect([connection.status, connection.port, client.port, client.token]).toEqual(['running', 9742, 9742, null]);
		await until(() => engine.requests.length === 3, 'probe, check and status');
		expect(lines(engine)).toEqual(['GET /health', 'GET /health', 'GET /tools/status']);
		expect(engine.requests.every((r) => r.headers.authorization === undefined)).toBe(true);

		await until(() => connection.engineStatus !== null, 'the status record');
		expect(connection.memoryCounts).toEqual({ working: 3, episodic: 4, semantic: 3, total: 10 });
		expect([connection.chainLength, connection.chainValid]).toEqual([12, true]);

		vi.advanceTimersByTime(9_999);
		await quiet();
		expect(engine.requests).toHaveLength(3);
		vi.advanceTimersByTime(1);
		await until(() => engine.requests.length === 5, 'the next check');
		expect(lines(engine).slice(3)).toEqual(['GET /health', 'GET /tools/status']);
		expect(vi.getTimerCount()).toBe(1);
	});

	it('asks each legacy port once and then stops for good when none answers', async () => {
		silenceWarning();
		await connection.startSidecar();

		expect(asked).toEqual([19741, 19742, 9741, 9742, 9743, 8741]);
		expect(connection.status).toBe('stopped');
		expect(connection.port).toBe(0);
		expect(connection.errorMessage).toBe(`No daemon found. Install KORVANE Daemon from ${DOWNLOAD_URL}`);
		expect([client.port, client.token]).toEqual([8741, null]);
		expect(vi.getTimerCount()).toBe(0);
		vi.advanceTimersByTime(60_000);
		await quiet();
		expect(asked).toHaveLength(6);
	});

	it('sends one health request to each port that answers badly, and nothing more', async () => {
		silenceWarning();
		const kinds = ['fail500', 'fail404', 'html', 'empty', 'reset', { body: '{"success":false}' }];
		const failing = await Promise.all(LEGACY_PORTS.map((port, i) => engineOn(port).then(async (e) => (await e.set({ answer: kinds[i] }), e))));
		await connection.startSidecar();

		expect(connection.status).toBe('stopped');
		for (const engine of failing) {
			expect(lines(engine)).toEqual(['GET /health']);
			expect(engine.requests[0].headers.authorization).toBeUndefined();
		}
		const arrival = failing.map((engine) => engine.requests[0].at);
		expect([...arrival].sort((a, b) => a - b)).toEqual(arrival);
		vi.advanceTimersByTime(60_000);
		await quiet();
		expect(failing.map((engine) => engine.requests.length)).toEqual([1, 1, 1, 1, 1, 1]);
	});

	const starts: [number, number[]][] = [
		[9742, [9742, 19741, 19742, 9741, 9743, 8741]],
		[5000, [5000, 19741, 19742, 9741, 9742, 9743, 8741]]
	];
	it.each(starts)('from first port %i asks %j', async (first, order) => {
		await connection.tryDirectConnect(first);
		expect(asked).toEqual(order);
	});

	const noDiscovery: [string, Record<string, string>, string][] = [
		['an empty port file', { [PORT_FILE]: '', [TOKEN_FILE]: 'tok-file' }, ''],
		['a port file holding 0', { [PORT_FILE]: '0\n', [TOKEN_FILE]: 'tok-file' }, ''],
		['a token file that cannot be read', { [PORT_FILE]: '19741', [TOKEN_FILE]: 'tok-file' }, TOKEN_FILE]
	];
	it.each(noDiscovery)('probes without a token after %s', async (_name, files, failRead) => {
		const warn = silenceWarning();
		const engine = await engineOn(19741);
		await writeHome(files);
		home.failRead = failRead;
		await connection.startSidecar();

		expect(warn).toHaveBeenCalledWith(WARNING);
		expect([connection.status, connection.port, client.port, client.token]).toEqual(['running', 19741, 19741, null]);
		await until(() => engine.requests.length === 3, 'probe, check and status');
		expect(engine.requests.every((r) => r.headers.authorization === undefined)).toBe(true);
	});

	it('leaves a token the client already holds as it is', async () => {
		silenceWarning();
		await engineOn(19741);
		client.setToken('held');
		await connection.startSidecar();
		expect([connection.status, client.token]).toEqual(['running', 'held']);
	});

	it('shows the probed port while it runs, then "stopped" with 0', async () => {
		silenceWarning();
		const slow = await engineOn(19742, { seed: 'empty' });
		await slow.set({ answer: 'fail500', latencyMs: 200 });
		const run = connection.startSidecar();
		await until(() => slow.requests.length === 1, 'the probe of 19742');
		expect([connection.status, connection.port]).toEqual(['starting', 19742]);
		await run;
		expect([connection.status, connection.port]).toEqual(['stopped', 0]);
	});
});

describe('start guards', () => {
	it('returns at once from a second start while the first runs, sending nothing', async () => {
		const engine = await engineOn(0, { home: home.dir });
		const first = connection.startSidecar();
		let firstDone = false;
		void first.then(() => (firstDone = true));
		await connection.startSidecar();
		expect(firstDone).toBe(false);
		expect(connection.status).toBe('starting');
		await first;
		expect(home.calls).toHaveLength(3); // exists + read of the port file, exists of the missing token file
		await until(() => engine.requests.length === 3, 'start, check and status');
		await quiet();
		expect(asked).toHaveLength(2);
	});

	it('ignores a start while running', async () => {
		const engine = await engineOn(0, { home: home.dir });
		await runningOn(engine);
		await connection.startSidecar();
		await quiet();
		expect(engine.requests).toHaveLength(0);
		expect(home.calls).toHaveLength(3);
	});
});

describe('health monitor', () => {
	it('goes to "error" when the engine stops, keeps the last record, and recovers when it is back', async () => {
		const engine = await engineOn(0, { home: home.dir });
		await runningOn(engine);
		const before = connection.engineStatus;

		await engine.stop();
		vi.advanceTimersByTime(10_000);
		await until(() => connection.status === 'error', 'the failed check');
		expect(connection.errorMessage).toBe('Sidecar connection failed');
		expect(connection.isRunning).toBe(false);
		expect(connection.engineStatus).toBe(before);
		expect(connection.memoryCounts.total).toBe(10);
		expect([connection.port, client.port]).toEqual([engine.port, engine.port]);

		vi.advanceTimersByTime(10_000);
		await until(() => asked.length === 2, 'a second check while down');
		expect(connection.status).toBe('error');

		await engine.start();
		vi.advanceTimersByTime(10_000);
		await until(() => connection.engineStatus !== before, 'a fresh status record');
		expect(connection.status).toBe('running');
		expect(connection.errorMessage).toBeNull();
		expect(vi.getTimerCount()).toBe(1);
	});

	const failures: [string, unknown, string][] = [
		['an engine failure', 'fail500', 'Internal engine error'],
		['a failure without a text', { body: '{"success":false}' }, 'Health check failed'],
		['a failure with an empty text', { body: '{"success":false,"error":""}' }, 'Health check failed'],
		['an answer that is not JSON', 'html', 'Sidecar connection failed']
	];
	it.each(failures)('shows the text of %s, and keeps it through later failures', async (_name, kind, text) => {
		const engine = await engineOn(0, { home: home.dir });
		await runningOn(engine);
		await engine.set({ answers: { '/health': kind } });
		await nextCheck(engine, 1);
		expect([connection.status, connection.errorMessage]).toEqual(['error', text]);
		expect(engine.requests).toHaveLength(1); // no status request after a failed health check

		await engine.set({ answers: { '/health': 'reset' } });
		await nextCheck(engine, 2);
		expect([connection.status, connection.errorMessage]).toEqual(['error', text]);
	});

	const statusFailures: [string, unknown][] = [
		['fails', 'fail500'],
		['is not JSON', 'html'],
		['has no data', { body: '{"success":true}' }],
		['is dropped', 'reset'],
		['has a text for data', 'wrong-shape:data-text'],
		['has a list for data', 'wrong-shape:data-swapped'],
		['ends half-way', 'truncated'],
		['stalls half-way through its body', 'stall']
	];
	it.each(statusFailures)('keeps the last record and the state when the status request %s', async (_name, kind) => {
		const engine = await engineOn(0, { home: home.dir });
		await runningOn(engine);
		const before = connection.engineStatus;
		await engine.set({ answers: { '/tools/status': kind } });
		await nextCheck(engine, 2);
		await until(() => engine.inFlight().length === 0, 'the status request to end');
		await quiet();
		expect(lines(engine)).toEqual(['GET /health', 'GET /tools/status']);
		expect(connection.engineStatus).toBe(before);
		expect([connection.status, connection.errorMessage]).toEqual(['running', null]);
	});

	it('replaces the status record on every successful fetch, even an identical one', async () => {
		const engine = await engineOn(0, { home: home.dir });
		await engine.set({ statusRecord: { memory_counts: { semantic: 4 }, chain_length: 9, chain_valid: true } });
		await runningOn(engine);
		const seen = [connection.engineStatus];
		for (let i = 1; i <= 2; i++) {
			await nextCheck(engine, 2 * i);
			seen.push(connection.engineStatus);
		}
		expect(new Set(seen).size).toBe(3);
		expect(seen[2]).toEqual(seen[0]);
		expect(connection.memoryCounts).toEqual({ working: 0, episodic: 0, semantic: 4, total: 4 });
		expect([connection.chainLength, connection.chainValid]).toEqual([9, true]);
	});

	it('returns to "running" from any status once a check succeeds', async () => {
		const engine = await engineOn(0, { home: home.dir });
		await runningOn(engine);
		const record = connection.engineStatus;
		for (const status of ['stopped', 'error', 'starting'] as const) {
			connection.setStatus(status);
			expect([connection.status, connection.port, connection.engineStatus, connection.errorMessage]).toEqual([
				status,
				engine.port,
				record,
				null
			]);
			engine.clearRequests();
			await nextCheck(engine, 2);
			expect(connection.status).toBe('running');
		}
	});

	it('keeps at most one timer: a restart checks at once and then on the new interval', async () => {
		const engine = await engineOn(0, { home: home.dir });
		await runningOn(engine);
		connection.startHealthCheck(3_000);
		expect(vi.getTimerCount()).toBe(1);
		await until(() => engine.requests.length === 2, 'the immediate check');
		vi.advanceTimersByTime(3_000);
		await until(() => engine.requests.length === 4, 'the check after 3 s');
		connection.stopHealthCheck();
		expect(vi.getTimerCount()).toBe(0);
		vi.advanceTimersByTime(30_000);
		await quiet();
		expect(engine.requests).toHaveLength(4);
	});

	it('keeps at most one check in flight against a hung engine, since each ends at the time limit', async () => {
		// Scaled down from 8 s and 10 s on the real clock: a limit shorter than the interval.
		vi.useRealTimers();
		const engine = await engineOn(0);
		const hurried = createEngineClient({ timeoutMs: 150 });
		hurried.setPort(engine.port);
		const watched = new EngineConnection(hurried);
		await watched.tryDirectConnect(engine.port);
		expect(watched.status).toBe('running');
		await until(() => engine.inFlight().length === 0 && engine.requests.length >= 3, 'the first check');
		await engine.set({ answer: 'hang' });
		engine.clearRequests();
		let most = 0;
		const sampler = setInterval(() => (most = Math.max(most, engine.inFlight().length)), 10);
		try {
			watched.startHealthCheck(200);
			await until(() => engine.requests.length >= 8, 'eight checks', 10_000);
		} finally {
			watched.stopSidecar();
			clearInterval(sampler);
		}
		expect(most).toBe(1);
		await until(() => engine.inFlight().length === 0, 'the last check to end');
	});

	it('does nothing without a port', async () => {
		await connection.checkHealth();
		expect(asked).toEqual([]);
		expect(connection.status).toBe('stopped');
	});
});

describe('stopSidecar', () => {
	it('stops the monitor and clears port and record, leaving the client as it is', async () => {
		const engine = await engineOn(0, { home: home.dir, token: 'tok-s' });
		await runningOn(engine);
		connection.stopSidecar();

		expect([connection.status, connection.port, connection.engineStatus, connection.errorMessage]).toEqual(['stopped', 0, null, null]);
		expect([client.port, client.token]).toEqual([engine.port, 'tok-s']);
		expect(vi.getTimerCount()).toBe(0);
		vi.advanceTimersByTime(60_000);
		await quiet();
		expect(engine.requests).toHaveLength(0);
	});

	it('keeps the error text of a failed check', async () => {
		const engine = await engineOn(0, { home: home.dir });
		await runningOn(engine);
		await engine.set({ answers: { '/health': 'fail500' } });
		await nextCheck(engine, 1);
		connection.stopSidecar();
		expect([connection.status, connection.errorMessage]).toEqual(['stopped', 'Internal engine error']);
	});

	it('drops the answers of a check that was under way', async () => {
		const engine = await engineOn(0, { home: home.dir });
		await runningOn(engine);
		await engine.set({ latencyMs: 200 });
		vi.advanceTimersByTime(10_000);
		await until(() => engine.requests.length === 1, 'the check to be sent');
		connection.stopSidecar();
		await sleep(400);
		expect([connection.status, connection.port, connection.engineStatus]).toEqual(['stopped', 0, null]);
	});

	it('lets a later start begin again from discovery', async () => {
		const engine = await engineOn(0, { home: home.dir });
		await runningOn(engine);
		connection.stopSidecar();
		await connection.startSidecar();
		expect([connection.status, connection.port]).toEqual(['running', engine.port]);
		expect(home.calls).toHaveLength(6);
	});
});
