import { describe, expect, it } from 'vitest';
import {
	agentsOnlineText,
	foundText,
	heartbeatAge,
	isClientFailure,
	productLook,
	readAgent,
	readPeers,
	readRecall,
	readResults
} from './agents';

const NOW = Date.parse('2025-06-01T12:00:00Z');
const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString();

describe('heartbeatAge', () => {
	it.each([
		[0, '0s ago'],
		[59, '59s ago'],
		[59.9, '59s ago'],
		[60, '1m ago'],
		[61, '1m ago'],
		[3599, '59m ago'],
		[3600, '1h ago'],
		[2 * 3600 + 5 * 60, '2h ago'],
		[3 * 86_400, '72h ago'],
		[400 * 86_400, '9600h ago'],
		[-30, '0s ago']
	])('%s s ago reads %j', (seconds, text) => {
		expect(heartbeatAge(ago(seconds), NOW)).toBe(text);
	});

	it.each([undefined, null, '', 'yesterday', {}, ['2025-06-01']])('%j reads nothing', (value) => {
		expect(heartbeatAge(value, NOW)).toBe('');
	});
});

describe('agents online', () => {
	it.each([
		[0, false, '0 agent online'],
		[0, true, '1 agent online'],
		[1, false, '1 agent online'],
		[2, true, '3 agents online'],
		[1, true, '2 agents online']
	])('%i peers, this agent known %s: %j', (peers, known, text) => {
		expect(agentsOnlineText(peers, known)).toBe(text);
	});

	it.each([
		[4, 1, '4 memories found across 1 agent'],
		[0, 1, '0 memories found across 1 agent'],
		[9, 2, '9 memories found across 2 agents']
	])('found %i over %i results: %j', (total, results, text) => {
		expect(foundText(total, results)).toBe(text);
	});
});

describe('productLook', () => {
	it.each([
		['vscode', 'VS Code Extension', 'text-blue-400', 'bg-blue-500/10 border-blue-500/20', 'code', 'text-blue-400'],
		['desktop', 'Desktop App', 'text-purple-400', 'bg-purple-500/10 border-purple-500/20', 'monitor', 'text-purple-400'],
		['browser', 'Browser Extension', 'text-amber-400', 'bg-amber-500/10 border-amber-500/20', 'globe', 'text-amber-400'],
		['cli', 'cli', 'text-slate-400', 'border-slate-700', 'monitor', 'text-purple-400'],
		['constructor', 'constructor', 'text-slate-400', 'border-slate-700', 'monitor', 'text-purple-400']
	])('%j', (product, label, text, card, icon, iconColour) => {
		expect(productLook(product)).toMatchObject({ label, text, card, icon, iconColour });
	});

	it('result badges of an unlisted product are slate-700', () => {
		expect([productLook('cli').badge, productLook('vscode').badge]).toEqual(['bg-slate-700', 'bg-blue-500/10 border-blue-500/20']);
	});
});

describe('isClientFailure', () => {
	it.each([
		[{ success: false, code: 'SIDECAR_OFFLINE', error: 'Sidecar not running' }, true],
		[{ success: false, code: 'SIDECAR_ERROR', error: 'Sidecar connection failed' }, true],
		[{ success: false, code: 'ENGINE_ERROR', error: 'Internal engine error' }, false],
		[{ success: false }, false],
		[{ success: true, data: {} }, false]
	])('%j -> %s', (answer, expected) => {
		expect(isClientFailure(answer)).toBe(expected);
	});
});

describe('reading the engine records', () => {
	it('reads peers as text, with their ages taken at load time', () => {
		const { rows: peers, total } = readPeers(
			[
				{ agent_id: 'vscode-1', product_type: 'vscode', port: 19800, version: '1.2.0', project_name: 'api', last_heartbeat: ago(61) },
				null,
				{ agent_id: 'vscode-1', product_type: 7, port: '19801', version: 2, last_heartbeat: ago(5) },
				{ agent_id: { id: 1 }, project_name: ['x'] }
			],
			NOW
		);
		expect(peers).toEqual([
			{ key: 'vscode-1', agentId: 'vscode-1', product: 'vscode', port: '19800', version: '1.2.0', project: 'api', age: '1m ago' },
			{ key: 'vscode-1#1', agentId: 'vscode-1', product: '', port: '19801', version: '2', project: '', age: '5s ago' },
			{ key: '', agentId: '', product: '', port: '', version: '', project: '', age: '' }
		]);
		expect(total).toBe(3);
	});

	it.each([
		[['a', 'b', 'c'], 3],
		[[], 0],
		[undefined, 0],
		['abc', 0]
	])('capabilities %j count %i', (capabilities, count) => {
		expect(readAgent({ agent_id: 'd', product_type: 'desktop', port: 1, version: '2', capabilities }).capabilities).toBe(count);
	});
});

describe('recall results', () => {
	const item = (n: number, extra: Record<string, unknown> = {}) => ({ content: `item ${n}`, tier: 'episodic', relevance: 0.5, ...extra });

	it('shows the episodic items, then the semantic ones, five at most', () => {
		const {
			rows: [result]
		} = readResults([
			{
				source_product: 'browser',
				total_results: 7,
				episodic: [item(1), item(2), item(3)],
				semantic: [item(4, { tier: 'semantic' }), item(5, { tier: 'semantic' }), item(6), item(7)]
			}
		]);
		expect(result.product).toBe('browser');
		expect(result.total).toBe(7);
		expect(result.items.map((i) => i.text)).toEqual(['item 1', 'item 2', 'item 3', 'item 4', 'item 5']);
	});

	it.each([
		[{ content: 'said', pattern_description: 'pattern' }, 'said', 'episodic', ''],
		[{ content: '', pattern_description: 'pattern', tier: 'semantic', relevance: 0.873 }, 'pattern', 'semantic', '87% relevant'],
		[{ content: null, relevance: null }, '(encrypted)', 'episodic', ''],
		[{ tier: '', relevance: 0 }, '(encrypted)', 'episodic', '0% relevant'],
		[{ content: 'huge', relevance: 1e308 }, 'huge', 'episodic', '— relevant'],
		[{ content: { x: 1 }, pattern_description: 3, tier: 5, relevance: '0.9' }, '(encrypted)', 'episodic', ''],
		[{ content: '<img src=x onerror=alert(1)>', relevance: 1 }, '<img src=x onerror=alert(1)>', 'episodic', '100% relevant']
	])('%j reads %j, tier %j, %j', (raw, text, tier, relevance) => {
		const {
			rows: [result]
		} = readResults([{ source_product: 'vscode', total_results: 1, episodic: [raw] }]);
		expect(result.items).toEqual([{ text, tier, relevance }]);
	});

	it.each([
		[{ results: [{ source_product: 'vscode', total_results: 2 }], total_memories_found: 2 }, 1, 2],
		[{ results: 'none', total_memories_found: '4' }, 0, 0],
		[{}, 0, 0],
		['text', 0, 0]
	])('answer data %j gives %i results and %i found', (data, results, found) => {
		const read = readRecall(data);
		expect([read.results.length, read.found]).toEqual([results, found]);
	});
});
