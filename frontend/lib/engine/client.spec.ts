import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startFakeEngine } from '../../../tests/fixtures/engine/server.js';
import { createEngineClient, type EngineAnswer, type EngineClient } from './client';

type FakeEngine = Awaited<ReturnType<typeof startFakeEngine>>;

const CONNECTION_FAILED = { success: false, error: 'Sidecar connection failed', code: 'SIDECAR_ERROR' };
const OFFLINE = { success: false, error: 'Sidecar not running', code: 'SIDECAR_OFFLINE' };

let engine: FakeEngine;

beforeAll(async () => {
	engine = await startFakeEngine({ seed: 'small' });
});
afterAll(async () => {
	await engine.close();
});
afterEach(async () => {
	engine.reset();
	engine.clearRequests();
	await engine.start();
	vi.restoreAllMocks();
});

function connected(): EngineClient {
	const client = createEngineClient();
	client.setPort(engine.port);
	return client;
}

const lastRequest = () => engine.requests.at(-1)!;

// Each call with what goes on the wire: method, path and the exact body text.
const calls: [string, (c: EngineClient) => Promise<unknown>, string, string, string | null][] = [
	['health', (c) => c.health(), 'GET', '/health', null],
	['status', (c) => c.status(), 'GET', '/tools/status', null],
	['remember, all fields', (c) => c.remember('note', ['a', 'b'], 0.7), 'POST', '/tools/remember', '{"content":"note","topic_tags":["a","b"],"importance":0.7}'],
	['remember, content only', (c) => c.remember('note'), 'POST', '/tools/remember', '{"content":"note"}'],
	['recall, query only', (c) => c.recall('auth'), 'POST', '/tools/recall', '{"query":"auth"}'],
	['recall as the memories page', (c) => c.recall('auth', ['episodic'], 50), 'POST', '/tools/recall', '{"query":"auth","tiers":["episodic"],"max_results":50}'],
	['recall as the detail page', (c) => c.recall('mem_1', undefined, 50), 'POST', '/tools/recall', '{"query":"mem_1","max_results":50}'],
	['recall, null sent as null', (c) => c.recall('auth', null, 5, 'ctx'), 'POST', '/tools/recall', '{"query":"auth","tiers":null,"max_results":5,"task_context":"ctx"}'],
	['receipt without id', (c) => c.receipt(), 'GET', '/tools/receipt', null],
	['receipt with empty id', (c) => c.receipt(''), 'GET', '/tools/receipt', null],
	['receipt with id', (c) => c.receipt('rcpt 1&x'), 'GET', '/tools/receipt?id=rcpt%201%26x', null],
	['inspect keeps its record', (c) => c.inspect({ z: 1, a: [2], m: null }), 'POST', '/tools/inspect', '{"z":1,"a":[2],"m":null}'],
	['browse, no arguments', (c) => c.browse(), 'POST', '/tools/browse', '{"tier":"all","limit":50,"offset":0}'],
	['browse, falsy arguments', (c) => c.browse('', 0, null), 'POST', '/tools/browse', '{"tier":"all","limit":50,"offset":0}'],
	['browse, given arguments', (c) => c.browse('semantic', 10, 20), 'POST', '/tools/browse', '{"tier":"semantic","limit":10,"offset":20}'],
	['annihilate', (c) => c.annihilate('abc', false), 'POST', '/tools/annihilate', '{"project_hash":"abc","confirm":false}'],
	['annihilate, no confirm', (c) => c.annihilate('abc'), 'POST', '/tools/annihilate', '{"project_hash":"abc"}'],
	['prime, default action', (c) => c.prime('hint'), 'POST', '/tools/prime', '{"context_hint":"hint","action":"prime"}'],
	['prime, empty action', (c) => c.prime('hint', ''), 'POST', '/tools/prime', '{"context_hint":"hint","action":"prime"}'],
	['prime, no hint', (c) => c.prime(undefined, 'clear'), 'POST', '/tools/prime', '{"action":"clear"}'],
	['config read', (c) => c.config(), 'GET', '/tools/config', null],
	['config read of one key', (c) => c.config('decay_rate'), 'GET', '/tools/config?key=decay_rate', null],
	['config write of 0', (c) => c.config('decay_rate', 0), 'POST', '/tools/config', '{"key":"decay_rate","value":0}'],
	['config write of null', (c) => c.config('working_memory_ttl_hours', null), 'POST', '/tools/config', '{"key":"working_memory_ttl_hours","value":null}'],
	['config write of false', (c) => c.config('flag', false), 'POST', '/tools/config', '{"key":"flag","value":false}'],
	['config with an empty key reads', (c) => c.config('', 5), 'GET', '/tools/config', null],
	['backup list', (c) => c.backup('list'), 'POST', '/tools/backup', '{"action":"list"}'],
	['backup restore', (c) => c.backup('restore', 'b.kbak'), 'POST', '/tools/backup', '{"action":"restore","filename":"b.kbak"}'],
	['enterprise', (c) => c.enterprise('compliance_report', { framework: 'gdpr', days: 30 }), 'POST', '/tools/enterprise', '{"action":"compliance_report","framework":"gdpr","days":30}'],
	['agentInfo', (c) => c.agentInfo(), 'GET', '/agent/info', null],
	['agentPeers', (c) => c.agentPeers(), 'GET', '/agent/peers', null],
	['crossAgentRecall, query only', (c) => c.crossAgentRecall('  auth '), 'POST', '/tools/crossagent', '{"action":"recall","query":"  auth ","target_product":"all","max_results":5}'],
	['crossAgentRecall, falsy arguments', (c) => c.crossAgentRecall('auth', '', 0), 'POST', '/tools/crossagent', '{"action":"recall","query":"auth","target_product":"all","max_results":5}'],
	['crossAgentRecall, given arguments', (c) => c.crossAgentRecall('auth', 'vscode', 2), 'POST', '/tools/crossagent', '{"action":"recall","query":"auth","target_product":"vscode","max_results":2}'],
	['crossAgentStatus', (c) => c.crossAgentStatus(), 'POST', '/tools/crossagent', '{"action":"status"}'],
	['crossAgentPeers', (c) => c.crossAgentPeers(), 'POST', '/tools/crossagent', '{"action":"peers"}'],
	['inherit', (c) => c.inherit('list', { source: 'vscode', n: 2 }), 'POST', '/tools/inherit', '{"action":"list","source":"vscode","n":2}']
];

describe('engine client requests', () => {
	it.each(calls)('%s', async (_name, call, method, path, body) => {
		const client = connected();
		const answer = await call(client);
		expect(engine.requests).toHaveLength(1);
		const request = lastRequest();
		expect([request.method, request.path]).toEqual([method, path]);
		expect(request.text).toBe(body ?? '');
		expect(answer).toHaveProperty('success');
	});

	it('hands the engine answer back unchanged', async () => {
		const client = connected();
		const answer = await client.browse('semantic', 2, 0);
		const direct = await (
			await fetch(`${engine.url}/tools/browse`, { method: 'POST', body: '{"tier":"semantic","limit":2,"offset":0}' })
		).json();
		expect(answer).toEqual(direct);
		expect(answer.data?.memories).toHaveLength(2);
	});

	it('sends nothing for any operation before a port is known', async () => {
		const fetchSpy = vi.spyOn(globalThis, 'fetch');
		const client = createEngineClient();
		for (const [, call] of calls) expect(await call(client)).toEqual(OFFLINE);
		expect(fetchSpy).not.toHaveBeenCalled();
		expect(engine.requests).toHaveLength(0);
	});
});

describe('engine client headers', () => {
	const ours = (request: FakeEngine['requests'][number]) =>
		(request.rawHeaders as [string, string][]).filter(([name]) => ['content-type', 'authorization', 'x-client-type'].includes(name.toLowerCase()));

	it('carries Content-Type and X-Client-Type, and no Authorization without a token', async () => {
		const client = connected();
		await client.health();
		await client.browse();
		for (const request of engine.requests) {
			expect(ours(request)).toEqual([
				['Content-Type', 'application/json'],
				['X-Client-Type', 'desktop']
			]);
		}
	});

	it('puts the bearer token between them once one is held', async () => {
		const client = connected();
		client.setToken('tok-123');
		await client.receipt();
		await client.config('ai_model', 'local');
		for (const request of engine.requests) {
			expect(ours(request)).toEqual([
				['Content-Type', 'application/json'],
				['Authorization', 'Bearer tok-123'],
				['X-Client-Type', 'desktop']
			]);
		}
	});

	it('reaches an engine that requires the token only with it', async () => {
		const guarded = await startFakeEngine({ seed: 'empty', token: 's3cret' });
		try {
			const client = createEngineClient();
			client.setPort(guarded.port);
			expect(await client.health()).toMatchObject({ success: false, code: 'UNAUTHORIZED' });
			client.setToken('s3cret');
			expect(await client.health()).toMatchObject({ success: true });
		} finally {
			await guarded.close();
		}
	});

	it('reads port and token when a request starts, not when it settles', async () => {
		const other = await startFakeEngine({ seed: 'empty' });
		try {
			await engine.set({ latencyMs: 150 });
			const client = connected();
			const first = client.agentInfo();
			client.setPort(other.port);
			client.setToken('later');
			const second = client.agentInfo();
			const [a, b] = await Promise.all([first, second]);
			expect(a.data?.port).toBe(engine.port);
			expect(b.data?.port).toBe(other.port);
			expect(engine.requests[0].headers.authorization).toBeUndefined();
			expect(other.requests[0].headers.authorization).toBe('Bearer later');
		} finally {
			await other.close();
		}
	});
});

describe('engine client time limits for answers that are slow to come', () => {
	// Scaled down: 1 s to begin and between two pieces of a body (8 s in use),
	// 4 s for a whole exchange (2 minutes), 3 s for long work to begin (10 minutes).
	const LIMITS = { timeoutMs: 1_000, exchangeTimeoutMs: 4_000, workTimeoutMs: 3_000 };
	const report = (c: EngineClient) => c.enterprise('compliance_report', { framework: 'general', days: 30 });
	// What is asked, at which path the answer is paced, the pace, and whether the answer is read whole.
	const cases: [string, (c: EngineClient) => Promise<EngineAnswer>, string, Record<string, number>, boolean][] = [
		['begins late and trickles on past the limit: read whole', (c) => c.receipt(), '/tools/receipt', { afterMs: 700, pieces: 8, overMs: 2_100 }, true],
		['long work begins past the usual limit and trickles on: read whole', report, '/tools/enterprise', { afterMs: 1_500, pieces: 8, overMs: 2_100 }, true],
		['stops half-way for longer than the limit: given up', (c) => c.receipt(), '/tools/receipt', { pieces: 2, pauseMs: 2_500 }, false],
		['long work stops half-way for longer than the limit: given up', (c) => c.backup('create'), '/tools/backup', { pieces: 2, pauseMs: 2_500 }, false],
		['keeps arriving past the cap on the whole exchange: given up', (c) => c.receipt(), '/tools/receipt', { pieces: 20, overMs: 5_700 }, false],
		['a health answer trickles on past the limit in total: given up', (c) => c.health(), '/health', { pieces: 8, overMs: 3_500 }, false],
		['a status answer trickles on past the limit in total: given up', (c) => c.status(), '/tools/status', { pieces: 8, overMs: 3_500 }, false]
	];

	it.each(cases)('%s', { timeout: 15_000 }, async (_name, call, path, pace, whole) => {
		await engine.set({ paces: { [path]: pace } });
		const client = createEngineClient(LIMITS);
		client.setPort(engine.port);
		const answer = await call(client);
		if (whole) {
			expect(answer.success).toBe(true);
		} else {
			expect(answer).toEqual(CONNECTION_FAILED);
			// Ended then, not when the engine would have finished.
			await vi.waitFor(() => expect(engine.inFlight()).toEqual([]));
		}
	});

	it('keeps to the real clock when a test runs fake timers', { timeout: 15_000 }, async () => {
		vi.useFakeTimers();
		try {
			const client = createEngineClient(LIMITS);
			client.setPort(engine.port);
			await engine.set({ paces: { '/tools/receipt': { afterMs: 300, pieces: 4, overMs: 600 } } });
			expect(await client.receipt()).toMatchObject({ success: true });
			await engine.set({ paces: { '/tools/receipt': { pieces: 2, pauseMs: 2_500 } } });
			expect(await client.receipt()).toEqual(CONNECTION_FAILED);
		} finally {
			vi.useRealTimers();
		}
	});
});

describe('engine client failure answers', () => {
	const failures: [string, Record<string, unknown>, unknown][] = [
		['an HTML error page (HTTP 404)', { answer: 'html' }, CONNECTION_FAILED],
		['an empty body', { answer: 'empty' }, CONNECTION_FAILED],
		['a reset connection', { answer: 'reset' }, CONNECTION_FAILED],
		['a JSON null body', { answer: { body: 'null' } }, CONNECTION_FAILED],
		['a JSON list body', { answer: { body: '[{"success":true}]' } }, CONNECTION_FAILED],
		['a JSON text body', { answer: { body: '"ok"' } }, CONNECTION_FAILED],
		['an engine failure with HTTP 404', { answer: 'fail404' }, { success: false, error: 'Not found', code: 'NOT_FOUND' }],
		['an engine failure with HTTP 500', { answer: 'fail500' }, { success: false, error: 'Internal engine error', code: 'ENGINE_ERROR' }],
		['an object without an envelope', { answer: { status: 503, body: '{"detail":"busy"}' } }, { detail: 'busy' }],
		['JSON that ends half-way', { answer: 'truncated' }, CONNECTION_FAILED],
		['a gateway page with HTTP 502', { answer: 'html502' }, CONNECTION_FAILED],
		['a body dropped half-way', { answer: 'reset-mid-body' }, CONNECTION_FAILED],
		['10,000 nested lists', { answer: 'deep-array' }, CONNECTION_FAILED],
		['the text "false" as success', { answer: { body: '{"success":"false","data":{"status":"ok"}}' } }, { success: false, data: { status: 'ok' } }],
		['an object as the error text', { answer: { body: '{"success":false,"error":{"en":"x"},"code":7}' } }, { success: false }]
	];

	it.each(failures)('%s', async (_name, switches, expected) => {
		const client = connected();
		await engine.set(switches);
		expect(await client.health()).toEqual(expected);
		// No memory of the failure: the next request goes to the same port.
		engine.reset();
		expect(await client.health()).toMatchObject({ success: true });
		expect(engine.requests).toHaveLength(2);
	});

	it('counts success under HTTP 500 as success', async () => {
		await engine.set({ answer: 'ok500' });
		expect(await connected().status()).toMatchObject({ success: true, data: { version: engine.state.version } });
	});

	it('answers a refused connection with the connection failure', async () => {
		const client = connected();
		await engine.stop();
		expect(await client.health()).toEqual(CONNECTION_FAILED);
		await engine.start();
		expect(await client.health()).toMatchObject({ success: true });
	});

	it.each([[-1], [65536], [1.5], [Number.NaN]])('refuses the port %s without a request', async (port) => {
		const fetchSpy = vi.spyOn(globalThis, 'fetch');
		const client = createEngineClient();
		client.setPort(port);
		expect(await client.recall('x')).toEqual(CONNECTION_FAILED);
		expect(fetchSpy).not.toHaveBeenCalled();
	});

	it('gives up on a hung engine after its time limit', async () => {
		await engine.set({ answer: 'hang' });
		const client = createEngineClient({ timeoutMs: 200 });
		client.setPort(engine.port);
		const started = Date.now();
		expect(await client.health()).toEqual(CONNECTION_FAILED);
		expect(Date.now() - started).toBeGreaterThanOrEqual(150);
		expect(Date.now() - started).toBeLessThan(2_000);
	});

	it('waits longer for making and restoring a backup and for the compliance report than for anything else', async () => {
		// Every answer comes after 600 ms: past the short limit, within the long one.
		await engine.set({ latencyMs: 600 });
		const client = createEngineClient({ timeoutMs: 200, workTimeoutMs: 5_000 });
		client.setPort(engine.port);
		const [filename] = engine.state.backups.map((b: { filename: string }) => b.filename);
		const cases: [string, () => Promise<{ success: boolean }>, boolean][] = [
			['backup create', () => client.backup('create'), true],
			['backup restore', () => client.backup('restore', filename), true],
			['compliance report', () => client.enterprise('compliance_report', { framework: 'general', days: 30 }), true],
			['backup list', () => client.backup('list'), false],
			['another enterprise action', () => client.enterprise('status'), false],
			['health', () => client.health(), false],
			['status', () => client.status(), false],
			['receipts', () => client.receipt(), false]
		];
		const outcomes = await Promise.all(cases.map(async ([name, call]) => [name, (await call()).success]));
		expect(outcomes).toEqual(cases.map(([name, , waits]) => [name, waits]));
	});

	it('gives long work no more than the usual limit between two pieces of an answer that starts and then stalls', async () => {
		await engine.set({ answers: { '/tools/enterprise': 'stall' } });
		const client = createEngineClient({ timeoutMs: 300, workTimeoutMs: 60_000 });
		client.setPort(engine.port);
		const started = Date.now();
		expect(await client.enterprise('compliance_report', { framework: 'general', days: 30 })).toEqual(CONNECTION_FAILED);
		expect(Date.now() - started).toBeLessThan(5_000);
		await vi.waitFor(() => expect(engine.inFlight()).toEqual([]));
	});

	it('gives up on long work at its own limit', async () => {
		await engine.set({ answer: 'hang' });
		const client = createEngineClient({ timeoutMs: 100, workTimeoutMs: 400 });
		client.setPort(engine.port);
		const started = Date.now();
		expect(await client.backup('create')).toEqual(CONNECTION_FAILED);
		expect(Date.now() - started).toBeGreaterThanOrEqual(350);
	});

	it('gives up on a body that starts and then stalls, within the same time limit', async () => {
		await engine.set({ answers: { '/tools/status': 'stall' } });
		const client = createEngineClient({ timeoutMs: 300 });
		client.setPort(engine.port);
		const started = Date.now();
		expect(await client.status()).toEqual(CONNECTION_FAILED);
		expect(Date.now() - started).toBeGreaterThanOrEqual(250);
		// The stalled exchange was ended, not left to linger.
		await vi.waitFor(() => expect(engine.inFlight()).toEqual([]));
	});

	it.each([
		['health', (c: EngineClient) => c.health()],
		['receipts', (c: EngineClient) => c.receipt()]
	])('settles at the time limit even where the platform keeps reading a body: %s', async (_name, call) => {
		// A transport that ignores the abort: the answer's text never comes.
		vi.spyOn(globalThis, 'fetch').mockResolvedValue({ text: () => new Promise<string>(() => {}) } as Response);
		const client = createEngineClient({ timeoutMs: 200 });
		client.setPort(engine.port);
		expect(await call(client)).toEqual(CONNECTION_FAILED);
	});

	it('reads a 10 MB answer as the envelope it is', { timeout: 60_000 }, async () => {
		await engine.set({ answers: { '/tools/receipt': 'big' } });
		const answer = await connected().receipt();
		expect(answer.success).toBe(true);
		expect(answer.data!.receipts!.length).toBeGreaterThan(10_000);
	});

	it('refuses an answer nested 10,000 levels deep as unreadable, and reads one 256 levels deep', async () => {
		await engine.set({ answers: { '/tools/receipt': 'deep' } });
		expect(await connected().receipt()).toEqual(CONNECTION_FAILED);
		const nested = (levels: number) => `{"success":true,"data":${'['.repeat(levels - 1)}${']'.repeat(levels - 1)}}`;
		await engine.set({ answers: { '/health': { body: nested(256) } } });
		expect(await connected().health()).toMatchObject({ success: true });
		await engine.set({ answers: { '/health': { body: nested(257) } } });
		expect(await connected().health()).toEqual(CONNECTION_FAILED);
	});

	it('turns a body it cannot serialise into the connection failure', async () => {
		const looped: Record<string, unknown> = {};
		looped.self = looped;
		expect(await connected().inspect(looped)).toEqual(CONNECTION_FAILED);
		expect(engine.requests).toHaveLength(0);
	});
});

describe('engine client memory while an answer is read', () => {
	it('keeps no piece of a body it has read while the rest is awaited', async () => {
		setFlagsFromString('--expose-gc');
		const collect = runInNewContext('gc') as () => void;
		const encoder = new TextEncoder();
		// Fifty pieces of padding, then a wait for the envelope that the test lets through.
		const read: WeakRef<Uint8Array>[] = [];
		let waiting!: () => void;
		let last!: (piece: ReadableStreamReadResult<Uint8Array>) => void;
		const stalled = new Promise<void>((resolve) => (waiting = resolve));
		const reader = {
			read: (): Promise<ReadableStreamReadResult<Uint8Array>> => {
				if (read.length < 50) {
					const value = encoder.encode(' '.repeat(64 * 1024));
					read.push(new WeakRef(value));
					return Promise.resolve({ done: false, value });
				}
				if (!last) {
					waiting();
					return new Promise((resolve) => (last = resolve));
				}
				return Promise.resolve({ done: true, value: undefined });
			}
		};
		vi.spyOn(globalThis, 'fetch').mockResolvedValue({ body: { getReader: () => reader } } as unknown as Response);
		const answer = connected().health();

		await stalled;
		// Once the task that made them has ended, for a weak reference to let go.
		await new Promise((resolve) => setImmediate(resolve));
		collect();
		collect();
		// The one read last may still be held by the reading loop's frame.
		expect(read.filter((piece) => piece.deref()).length).toBeLessThanOrEqual(1);

		last({ done: false, value: encoder.encode('{"success":true}') });
		expect(await answer).toEqual({ success: true });
	});
});
