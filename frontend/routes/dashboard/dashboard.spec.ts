import { describe, expect, it } from 'vitest';
import type { EngineAnswer } from '$lib/engine/client';
import type { MemoryCounts } from '$lib/engine/derive';
import { activityRow, distributionBars, NO_FIGURES, receiptEmoji, statCards, statusFigures } from './dashboard';
import { DashboardState } from './dashboard.svelte';

const counts = (working: number, episodic: number, semantic: number): MemoryCounts => ({
	working,
	episodic,
	semantic,
	total: working + episodic + semantic
});

describe('stat cards', () => {
	it.each([
		[
			'nothing known yet (engine stopped at first visit)',
			counts(0, 0, 0),
			0,
			false,
			NO_FIGURES,
			[
				['Total Memories', '0', 'W:0 E:0 S:0', 'korvane-blue-400'],
				['Chain Length', '0', 'Chain Broken', 'korvane-red-400'],
				['Projects', '—', 'Local', 'korvane-purple-500']
			]
		],
		[
			'a large engine',
			counts(12, 12_000, 333),
			999,
			true,
			{ projects: 3, dbSizeKb: 2048, decayed: 0 },
			[
				['Total Memories', '12.3K', 'W:12 E:12000 S:333', 'korvane-blue-400'],
				['Chain Length', '999', 'Chain Valid', 'korvane-green-400'],
				['Projects', '3', 'DB: 2 MB', 'korvane-purple-500']
			]
		],
		[
			'a million receipts, one project, a small database',
			counts(1, 0, 0),
			1_250_000,
			true,
			{ projects: 1, dbSizeKb: 0.5, decayed: 0 },
			[
				['Total Memories', '1', 'W:1 E:0 S:0', 'korvane-blue-400'],
				['Chain Length', '1.3M', 'Chain Valid', 'korvane-green-400'],
				['Projects', '1', 'DB: 512 B', 'korvane-purple-500']
			]
		],
		[
			'figures that overflow once added up or scaled',
			counts(1e308, 1e308, 0),
			12,
			true,
			{ projects: 1, dbSizeKb: 1e308, decayed: 0 },
			[
				['Total Memories', '—', 'W:1e+308 E:1e+308 S:0', 'korvane-blue-400'],
				['Chain Length', '12', 'Chain Valid', 'korvane-green-400'],
				['Projects', '1', 'DB: —', 'korvane-purple-500']
			]
		]
	])('%s', (_case, memoryCounts, chainLength, chainValid, figures, expected) => {
		const cards = statCards(memoryCounts, chainLength, chainValid, figures);
		expect(cards.map((c) => [c.label, c.value, c.detail, c.color])).toEqual(expected);
		expect(cards.map((c) => c.icon)).toEqual(['brain', 'link', 'folder']);
	});
});

describe('figures kept from the engine status', () => {
	it.each([
		['a full record', { all_projects: [{}, {}, {}], project: { db_size_kb: 2048 }, memory: { decayed: 5 } }, { projects: 3, dbSizeKb: 2048, decayed: 5 }],
		['an empty record', {}, NO_FIGURES],
		['nulls', { all_projects: null, project: null, memory: null }, NO_FIGURES],
		['wrong shapes', { all_projects: 'three', project: [2048], memory: { decayed: '5' } }, NO_FIGURES],
		['an empty project list', { all_projects: [], project: { db_size_kb: 0 } }, NO_FIGURES]
	])('%s', (_case, status, expected) => {
		expect(statusFigures(status)).toEqual(expected);
	});
});

describe('memory distribution', () => {
	const fills = (memoryCounts: MemoryCounts, decayed: number) =>
		distributionBars(memoryCounts, decayed).map((bar) => [bar.name, bar.count, bar.percent]);

	it.each([
		['no memories: every fill empty', counts(0, 0, 0), 0, [['Working', 0, 0], ['Episodic', 0, 0], ['Semantic', 0, 0]]],
		['3, 1 and 0', counts(3, 1, 0), 0, [['Working', 3, 75], ['Episodic', 1, 25], ['Semantic', 0, 0]]],
		['thirds stay unrounded', counts(1, 1, 1), 0, [['Working', 1, (1 / 3) * 100], ['Episodic', 1, (1 / 3) * 100], ['Semantic', 1, (1 / 3) * 100]]],
		['decayed within the total', counts(2, 6, 0), 2, [['Working', 2, 25], ['Episodic', 6, 75], ['Semantic', 0, 0], ['Decayed', 2, 25]]],
		['decayed beyond the total is a full bar', counts(1, 2, 1), 5, [['Working', 1, 25], ['Episodic', 2, 50], ['Semantic', 1, 25], ['Decayed', 5, 100]]],
		['decayed without memories is a full bar', counts(0, 0, 0), 3, [['Working', 0, 0], ['Episodic', 0, 0], ['Semantic', 0, 0], ['Decayed', 3, 100]]]
	])('%s', (_case, memoryCounts, decayed, expected) => {
		expect(fills(memoryCounts, decayed)).toEqual(expected);
	});
});

describe('recent activity rows', () => {
	it.each([
		['store', '💾'],
		['query', '🔍'],
		['annihilate', '💥'],
		['promote', '\u2B06'],
		['arbitrate', '\u2696'],
		['decrypt', '📄'],
		['sync', '📄'],
		['', '📄'],
		['toString', '📄']
	])('type "%s" shows %s', (type, emoji) => {
		expect(receiptEmoji(type)).toBe(emoji);
	});

	it.each([
		['receipt_type wins', { receipt_type: 'store', type: 'query', memories_created: 2, memories_accessed: 0 }, 'store', '💾', '2', '0'],
		['an empty receipt_type gives way to type', { receipt_type: '', type: 'promote', memories_accessed: 1 }, 'promote', '\u2B06', '', '1'],
		['no type at all, no counts', { created_at: '2026-01-01T00:00:00Z' }, '', '📄', '', ''],
		['counts as text are not counts', { receipt_type: 'query', memories_created: '3', memories_accessed: null }, 'query', '🔍', '', '']
	])('%s', (_case, receipt, type, emoji, created, accessed) => {
		expect(activityRow(receipt)).toMatchObject({ type, emoji, created, accessed });
	});
});

describe('refreshing', () => {
	const receipts = (n: number) => Array.from({ length: n }, (_, i) => ({ receipt_type: 'store', merkle_hash: `h${i}` }));
	const STATUS = { all_projects: [{}, {}], project: { db_size_kb: 64 }, memory: { decayed: 1 } };

	function withAnswers(...answers: EngineAnswer[]) {
		const pending = [...answers];
		let calls = 0;
		const client = {
			receipt: async () => {
				calls++;
				return (pending.shift() ?? { success: false }) as never;
			}
		};
		return { client, calls: () => calls };
	}

	const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

	it('does nothing while the engine is not running or before its first status', async () => {
		const { client, calls } = withAnswers();
		const dash = new DashboardState(client);
		dash.refresh(false, STATUS);
		dash.refresh(true, null);
		await settle();
		expect(calls()).toBe(0);
		expect(dash.figures).toEqual(NO_FIGURES);
	});

	it('takes the figures and the first five receipts in the engine\'s order; a failed answer keeps them', async () => {
		const { client, calls } = withAnswers(
			{ success: true, data: { receipts: receipts(8) } },
			{ success: false, error: 'Sidecar connection failed', code: 'SIDECAR_ERROR' },
			{ success: true },
			{ success: true, data: { receipts: 'none' } }
		);
		const dash = new DashboardState(client);
		dash.refresh(true, STATUS);
		await settle();
		expect(dash.figures).toEqual({ projects: 2, dbSizeKb: 64, decayed: 1 });
		expect(dash.receipts.map((r) => r.merkle_hash)).toEqual(['h0', 'h1', 'h2', 'h3', 'h4']);

		dash.refresh(true, {});
		dash.refresh(true, STATUS);
		await settle();
		expect(dash.receipts).toHaveLength(5);

		// A successful answer whose list is missing or misshapen counts as empty.
		dash.refresh(true, STATUS);
		await settle();
		expect(calls()).toBe(4);
		expect(dash.receipts).toEqual([]);
	});

	it('an answer that arrives after the page was left changes nothing', async () => {
		let answer: (value: EngineAnswer) => void = () => {};
		const dash = new DashboardState({ receipt: () => new Promise((resolve) => (answer = resolve as never)) as never });
		const stop = dash.follow({ isRunning: false, engineStatus: null });
		dash.refresh(true, STATUS);
		stop();
		answer({ success: true, data: { receipts: receipts(2) } });
		await settle();
		expect(dash.receipts).toEqual([]);
		dash.refresh(true, STATUS);
		expect(dash.figures).toEqual({ projects: 2, dbSizeKb: 64, decayed: 1 });
	});
});
