import { describe, expect, it } from 'vitest';
import type { EngineAnswer } from '$lib/engine/client';
import { browseList, memoryRows, planQuery, recallList, type ListedMemory, type TierFilter } from './memories';
import { MemoriesPage } from './memories.svelte';

describe('which request a query makes', () => {
	it.each([
		['', 'all', { kind: 'browse', tier: 'all' }],
		['   ', 'episodic', { kind: 'browse', tier: 'episodic' }],
		['\t\n', 'semantic', { kind: 'browse', tier: 'semantic' }],
		['  auth tokens ', 'all', { kind: 'recall', query: 'auth tokens', tiers: undefined }],
		['auth', 'episodic', { kind: 'recall', query: 'auth', tiers: ['episodic'] }],
		['a', 'working', { kind: 'recall', query: 'a', tiers: ['working'] }]
	] as [string, TierFilter, unknown][])('%j with the chip %s', (text, tier, expected) => {
		expect(planQuery(text, tier)).toEqual(expected);
	});
});

describe('the shown list from an answer', () => {
	it('lists recall buckets working, episodic, semantic, then inherited, each taking its bucket\'s tier', () => {
		const list = recallList({
			inherited: [{ id: 'i1', tier: 'episodic' }],
			semantic: [{ id: 's1', tier: 'working' }, { id: 's2' }],
			working: [{ id: 'w1', tier: 'semantic' }],
			episodic: 'not a list',
			total_results: 99
		});
		expect(list.map((m) => [m.id, m.tier, m.inherited])).toEqual([
			['w1', 'working', undefined],
			['s1', 'semantic', undefined],
			['s2', 'semantic', undefined],
			['i1', 'semantic', true]
		]);
	});

	it('skips entries that are not records and copies the rest, leaving the answer untouched', () => {
		const semantic = [null, 'x', { id: 's1', tier: 'episodic' }];
		const list = recallList({ semantic });
		expect(list).toEqual([{ id: 's1', tier: 'semantic' }]);
		expect(semantic[2]).toEqual({ id: 's1', tier: 'episodic' });
	});

	it.each([
		['the memories in the answer\'s order, each with its own tier', { memories: [{ id: 'b', tier: 'episodic' }, { id: 'a', tier: 'working' }], total: 400 }, [['b', 'episodic'], ['a', 'working']]],
		['no memories list', { total: 3 }, []],
		['a misshapen one', { memories: { id: 'a' } }, []]
	])('browse: %s', (_case, data, expected) => {
		expect(browseList(data).map((m) => [m.id, m.tier])).toEqual(expected);
	});
});

describe('what an entry shows', () => {
	const tags = (n: number) => Array.from({ length: n }, (_, i) => `t${i + 1}`);

	it.each([
		['seven tags', tags(7), ['t1', 't2', 't3', 't4', 't5'], 2, ['t1', 't2', 't3']],
		['five tags', tags(5), tags(5), 0, ['t1', 't2', 't3']],
		['two tags', tags(2), tags(2), 0, tags(2)],
		['none', undefined, [], 0, []],
		['a text instead of a list', 'bugfix', [], 0, []],
		['entries that are not texts', ['ui', 7, null, { tag: 'x' }, 'api'], ['ui', 'api'], 0, ['ui', 'api']]
	])('tags: %s', (_case, topic_tags, cardTags, moreTags, tableTags) => {
		const [row] = memoryRows([{ id: 'm', topic_tags }]);
		expect(row).toMatchObject({ cardTags, moreTags, tableTags });
	});

	it.each([
		[0.873, '87%'],
		[0.875, '88%'],
		[0.005, '1%'],
		[0, '0%'],
		[1, '100%'],
		[null, '—'],
		[undefined, '—'],
		['0.9', '—'],
		[1e308, '—'],
		[-1e308, '—']
	])('relevance %j reads %s', (relevance, text) => {
		expect(memoryRows([{ id: 'm', relevance }])[0].relevance).toBe(text);
	});

	it('cuts the content to 200 units for cards and 100 for the table', () => {
		const content = 'x'.repeat(250);
		const [row] = memoryRows([{ id: 'm', content }]);
		expect(row.cardContent).toBe(`${'x'.repeat(197)}...`);
		expect(row.tableContent).toBe(`${'x'.repeat(97)}...`);
		expect(memoryRows([{ id: 'm', content: 'short' }])[0]).toMatchObject({ cardContent: 'short', tableContent: 'short' });
	});

	it('gives repeated identifiers their own keys and links each to its detail page', () => {
		const list: ListedMemory[] = [{ id: 'mem_1' }, { id: 'mem_1', inherited: true }, { id: 'a/b?c' }, { id: 5 }, {}];
		const rows = memoryRows(list);
		expect(new Set(rows.map((r) => r.key)).size).toBe(rows.length);
		expect(rows.map((r) => [r.href, r.inherited])).toEqual([
			['/memories/mem_1', false],
			['/memories/mem_1', true],
			['/memories/a%2Fb%3Fc', false],
			['/memories/', false],
			['/memories/', false]
		]);
	});
});

type Call = { op: 'recall' | 'browse'; args: unknown[]; answer: (value: EngineAnswer) => void };

/** A client whose answers the test hands out, in any order. */
function scriptedClient() {
	const calls: Call[] = [];
	const pending = (op: Call['op']) => (...args: unknown[]) =>
		new Promise<EngineAnswer>((resolve) => calls.push({ op, args, answer: resolve })) as never;
	return { calls, client: { recall: pending('recall'), browse: pending('browse') } };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const browseAnswer = (...ids: string[]): EngineAnswer => ({ success: true, data: { memories: ids.map((id) => ({ id, tier: 'working' })) } });
const recallAnswer = (...ids: string[]): EngineAnswer => ({ success: true, data: { episodic: ids.map((id) => ({ id })) } });

describe('when the page queries', () => {
	function open(running = true) {
		const connection = { isRunning: running };
		const { calls, client } = scriptedClient();
		const page = new MemoriesPage(connection, client);
		return { connection, calls, page, requests: () => calls.map((c) => [c.op, ...c.args]) };
	}

	it('follows every edit once a query has run, with the trimmed text and the chosen tier', async () => {
		const { page, calls, requests } = open();
		page.run();
		expect(requests()).toEqual([['browse', 'all', 50, 0]]);
		calls[0].answer(browseAnswer('m1'));
		await settle();

		page.edit('a');
		page.edit('ab');
		page.edit('abc');
		page.edit('abc');
		page.edit('abc ');
		page.edit(' ');
		expect(requests().slice(1)).toEqual([
			['recall', 'a', undefined, 50],
			['recall', 'ab', undefined, 50],
			['recall', 'abc', undefined, 50],
			['recall', 'abc', undefined, 50],
			['browse', 'all', 50, 0]
		]);

		page.chooseTier('episodic');
		page.chooseTier('episodic');
		page.edit('x');
		expect(requests().slice(6)).toEqual([
			['browse', 'episodic', 50, 0],
			['recall', 'x', ['episodic'], 50]
		]);
	});

	it('before the first query a chip only sets the filter, and nothing is sent while the engine is stopped', async () => {
		const { page, connection, requests } = open(false);
		page.chooseTier('semantic');
		page.edit('auth');
		page.submit();
		page.run();
		page.clear();
		expect(requests()).toEqual([]);
		expect(page.searched).toBe(false);
		expect(page.canSubmit).toBe(false);

		connection.isRunning = true;
		page.edit('auth');
		page.run();
		expect(requests()).toEqual([['recall', 'auth', ['semantic'], 50]]);
	});

	it('shows the latest query\'s answer, whatever order the answers come in', async () => {
		const { page, calls } = open();
		page.run();
		page.edit('a');
		page.edit('ab');
		expect(page.loading).toBe(true);

		calls[2].answer(recallAnswer('ab-1', 'ab-2'));
		await settle();
		expect(page.items.map((m) => m.id)).toEqual(['ab-1', 'ab-2']);
		expect(page.loading).toBe(false);

		calls[0].answer(browseAnswer('all-1'));
		calls[1].answer(recallAnswer('a-1'));
		await settle();
		expect(page.items.map((m) => [m.id, m.tier])).toEqual([['ab-1', 'episodic'], ['ab-2', 'episodic']]);
	});

	it.each([
		['the client\'s own failure', { success: false, error: 'Sidecar connection failed', code: 'SIDECAR_ERROR' }],
		['the engine\'s refusal', { success: false, error: 'query is required', code: 'INVALID_ARGUMENT' }],
		['success without data', { success: true }],
		['data that is not a record', { success: true, data: ['m9'] }]
	])('%s keeps the list and ends the loading state', async (_case, failure) => {
		const { page, calls } = open();
		page.run();
		calls[0].answer(browseAnswer('m1', 'm2'));
		await settle();
		page.submit();
		expect(page.loading).toBe(true);
		expect(page.canSubmit).toBe(false);
		calls[1].answer(failure as EngineAnswer);
		await settle();
		expect(page.items.map((m) => m.id)).toEqual(['m1', 'm2']);
		expect(page.loading).toBe(false);
		expect(page.searched).toBe(true);
	});

	it('clear empties the box and the list and browses at once', async () => {
		const { page, calls, requests } = open();
		page.run();
		page.edit('abc');
		calls[1].answer(recallAnswer('r1'));
		await settle();
		page.clear();
		expect(page.query).toBe('');
		expect(page.items).toEqual([]);
		expect(page.searched).toBe(true);
		expect(requests().at(-1)).toEqual(['browse', 'all', 50, 0]);
		expect(requests()).toHaveLength(3);
	});

	it('after the page is left, answers change nothing and nothing more is sent', async () => {
		const { page, calls, requests } = open();
		const leave = page.follow();
		page.run();
		leave();
		calls[0].answer(browseAnswer('m1'));
		await settle();
		page.edit('late');
		expect(page.items).toEqual([]);
		expect(requests()).toHaveLength(1);
	});
});
