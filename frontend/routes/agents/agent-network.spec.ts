import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EngineAnswer } from '$lib/engine/client';
import { AgentNetwork, RELOAD_INTERVAL_MS, type AgentSource } from './agent-network.svelte';

const NOW = Date.parse('2025-06-01T12:00:00Z');
const INFO = { agent_id: 'desktop-1', product_type: 'desktop', port: 19741, version: '2.4.1', capabilities: ['a', 'b'] };
const PEER = { agent_id: 'vscode-1', product_type: 'vscode', port: 19800, version: '1.0.0', last_heartbeat: new Date(NOW - 30_000).toISOString() };
const OK = <T>(data: T): EngineAnswer<T> => ({ success: true, data });
const CLIENT_ERROR: EngineAnswer<never> = { success: false, code: 'SIDECAR_ERROR', error: 'Sidecar connection failed' };
const ENGINE_REFUSAL: EngineAnswer<never> = { success: false, code: 'ENGINE_ERROR', error: 'Internal engine error' };

type Path = 'info' | 'peers' | 'recall';

/** An engine that records every call and answers from the current table (or holds answers back). */
function engine(answers: Partial<Record<Path, EngineAnswer<unknown>>> = {}) {
	const table: Record<Path, EngineAnswer<unknown>> = { info: OK(INFO), peers: OK([PEER]), recall: OK({ results: [] }), ...answers };
	const calls: string[] = [];
	const held: { path: Path; release: () => void }[] = [];
	let holding = false;
	const reply = (path: Path, arg?: unknown) => {
		calls.push(arg === undefined ? path : `${path} ${JSON.stringify(arg)}`);
		const answer = table[path];
		if (!holding) return Promise.resolve(answer);
		return new Promise<EngineAnswer<unknown>>((resolve) => held.push({ path, release: () => resolve(answer) }));
	};
	const client = {
		agentInfo: () => reply('info'),
		agentPeers: () => reply('peers'),
		crossAgentRecall: (query?: string) => reply('recall', query)
	} as unknown as AgentSource;
	return {
		client,
		calls,
		table,
		hold: () => (holding = true),
		held
	};
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
	vi.useFakeTimers();
	vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

describe('loading the agents', () => {
	it('asks for the agent, then the peers, at once and every 10 s while the engine runs; nothing while it does not', async () => {
		const e = engine();
		const network = new AgentNetwork(e.client);
		network.engineRunning(false);
		await vi.advanceTimersByTimeAsync(RELOAD_INTERVAL_MS * 2);
		expect(e.calls).toEqual([]);

		network.engineRunning(true);
		await settle();
		expect(e.calls).toEqual(['info', 'peers']);
		expect([network.loading, network.network]).toEqual([false, 'active']);
		await vi.advanceTimersByTimeAsync(RELOAD_INTERVAL_MS - 1);
		expect(e.calls).toHaveLength(2);
		await vi.advanceTimersByTimeAsync(1);
		expect(e.calls).toEqual(['info', 'peers', 'info', 'peers']);

		network.engineRunning(false);
		await vi.advanceTimersByTimeAsync(RELOAD_INTERVAL_MS * 3);
		expect(e.calls).toHaveLength(4);

		// Back to running: one load at once, and the cycle counts from there.
		await vi.advanceTimersByTimeAsync(3_000);
		network.engineRunning(true);
		await settle();
		expect(e.calls).toHaveLength(6);
		await vi.advanceTimersByTimeAsync(RELOAD_INTERVAL_MS - 1);
		expect(e.calls).toHaveLength(6);
		await vi.advanceTimersByTimeAsync(1);
		expect(e.calls).toHaveLength(8);

		network.dispose();
		await vi.advanceTimersByTimeAsync(RELOAD_INTERVAL_MS * 3);
		expect(e.calls).toHaveLength(8);
		void network.load();
		expect(e.calls).toHaveLength(8);
	});

	it('the same state told twice does not start a second cycle', async () => {
		const e = engine();
		const network = new AgentNetwork(e.client);
		network.engineRunning(true);
		network.engineRunning(true);
		await vi.advanceTimersByTimeAsync(RELOAD_INTERVAL_MS);
		expect(e.calls).toEqual(['info', 'peers', 'info', 'peers']);
		network.dispose();
	});

	it.each([
		['the client failure on the agent: inactive, and the peers are not asked', { info: CLIENT_ERROR }, ['info'], 'inactive'],
		['the client failure on the peers: inactive', { peers: CLIENT_ERROR }, ['info', 'peers'], 'inactive'],
		['no port known: inactive', { info: { success: false, code: 'SIDECAR_OFFLINE', error: 'Sidecar not running' } }, ['info'], 'inactive'],
		['an engine refusal of the agent: still active', { info: ENGINE_REFUSAL }, ['info', 'peers'], 'active'],
		['an engine refusal of the peers: still active', { peers: ENGINE_REFUSAL }, ['info', 'peers'], 'active']
	])('%s', async (_label, answers, calls, state) => {
		const e = engine(answers);
		const network = new AgentNetwork(e.client);
		network.engineRunning(true);
		await settle();
		expect(e.calls).toEqual(calls);
		expect([network.network, network.loading]).toEqual([state, false]);
		network.dispose();
	});

	it('failed answers keep the agent and peers last shown; a later good load makes the network active again', async () => {
		const e = engine();
		const network = new AgentNetwork(e.client);
		network.engineRunning(true);
		await settle();
		expect(network.agent?.agentId).toBe('desktop-1');
		expect(network.peers.map((p) => [p.agentId, p.age])).toEqual([['vscode-1', '30s ago']]);

		for (const answers of [{ info: CLIENT_ERROR }, { info: ENGINE_REFUSAL, peers: ENGINE_REFUSAL }, { info: OK('x'), peers: OK({}) }]) {
			Object.assign(e.table, { info: OK(INFO), peers: OK([PEER]) }, answers);
			await network.load();
			expect(network.agent?.agentId).toBe('desktop-1');
			expect(network.peers).toHaveLength(1);
		}
		Object.assign(e.table, { info: CLIENT_ERROR });
		await network.load();
		expect(network.network).toBe('inactive');
		Object.assign(e.table, { info: OK({ ...INFO, agent_id: 'desktop-2' }), peers: OK([]) });
		await network.load();
		expect([network.network, network.agent?.agentId, network.peers]).toEqual(['active', 'desktop-2', []]);
		network.dispose();
	});

	it('heartbeat ages are taken when a load replaces the peers and do not tick in between', async () => {
		const e = engine();
		const network = new AgentNetwork(e.client);
		network.engineRunning(true);
		await settle();
		expect(network.peers[0].age).toBe('30s ago');
		await vi.advanceTimersByTimeAsync(RELOAD_INTERVAL_MS - 1);
		expect(network.peers[0].age).toBe('30s ago');
		await vi.advanceTimersByTimeAsync(1);
		expect(network.peers[0].age).toBe('40s ago');
		network.dispose();
	});

	it('an older load answering late does not overwrite a newer one', async () => {
		const e = engine();
		const network = new AgentNetwork(e.client);
		e.hold();
		network.engineRunning(true); // load 1: info held
		e.table.info = OK({ ...INFO, agent_id: 'newer' });
		void network.load(); // load 2: info held
		e.held[1].release();
		await settle();
		e.held[0].release();
		await settle();
		expect(network.agent?.agentId).toBe('newer');
		expect(e.calls).toEqual(['info', 'info', 'peers']);
		network.dispose();
	});

	it('an answer after the page was left changes nothing', async () => {
		const e = engine();
		const network = new AgentNetwork(e.client);
		e.hold();
		network.engineRunning(true);
		network.dispose();
		e.held[0].release();
		await settle();
		expect([network.agent, network.loading, network.network]).toEqual([null, true, 'loading']);
		expect(e.calls).toEqual(['info']);
	});
});

describe('agent-to-agent recall', () => {
	const result = { source_product: 'browser', total_results: 2, episodic: [{ content: 'a' }], semantic: [{ content: 'b' }] };

	it('sends the text as typed; a text of spaces sends nothing', async () => {
		const e = engine({ recall: OK({ results: [result], total_memories_found: 2 }) });
		const network = new AgentNetwork(e.client);
		network.engineRunning(true);
		await settle();
		network.recallText = '   \t ';
		expect(network.canQuery).toBe(false);
		await network.recall();
		expect(e.calls).toEqual(['info', 'peers']);

		network.recallText = '  auth flow  ';
		expect(network.canQuery).toBe(true);
		await network.recall();
		expect(e.calls.at(-1)).toBe('recall "  auth flow  "');
		expect(network.results.map((r) => r.items.map((i) => i.text))).toEqual([['a', 'b']]);
		expect(network.foundTotal).toBe(2);
		network.dispose();
	});

	it('empties the results when it starts and keeps them empty when the recall fails', async () => {
		const e = engine({ recall: OK({ results: [result], total_memories_found: 2 }) });
		const network = new AgentNetwork(e.client);
		network.engineRunning(true);
		await settle();
		network.recallText = 'auth';
		await network.recall();
		expect(network.results).toHaveLength(1);

		e.hold();
		e.table.recall = ENGINE_REFUSAL;
		const running = network.recall();
		expect([network.querying, network.results, network.foundTotal, network.canQuery]).toEqual([true, [], 0, false]);
		// Cannot overlap while one is under way.
		await network.recall();
		expect(e.calls.filter((c) => c.startsWith('recall'))).toHaveLength(2);
		e.held.at(-1)!.release();
		await running;
		expect([network.querying, network.results, network.foundTotal]).toEqual([false, [], 0]);
		network.dispose();
	});

	it('the button needs a peer', async () => {
		const e = engine({ peers: OK([]) });
		const network = new AgentNetwork(e.client);
		network.engineRunning(true);
		await settle();
		network.recallText = 'auth';
		expect(network.canQuery).toBe(false);
		network.dispose();
	});
});
