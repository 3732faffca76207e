import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CopyMark } from '$lib/copy-mark.svelte';
import type { EngineAnswer } from '$lib/engine/client';
import { detailRows, headlineRelevance, pickEntry, type ShownMemory } from './memory-detail';
import { MemoryDetail } from './memory-detail.svelte';

describe('which entry the page shows', () => {
	it.each([
		['the one asked for, wherever it stands', { working: [{ id: 'w1' }], semantic: [{ id: 'mem_x' }] }, 'mem_x', ['mem_x', 'semantic']],
		['the first working entry when the answer holds only others', { semantic: [{ id: 's1' }], working: [{ id: 'w1' }, { id: 'w2' }] }, 'mem_x', ['w1', 'working']],
		['else the first episodic', { episodic: [{ id: 'e1', tier: 'working' }], semantic: [{ id: 's1' }] }, 'mem_x', ['e1', 'episodic']],
		['inherited entries are not looked at', { inherited: [{ id: 'mem_x' }], semantic: [{ id: 's1' }] }, 'mem_x', ['s1', 'semantic']],
		['identifiers compare as they are', { working: [{ id: 5 }, { id: 'mem_5 ' }], episodic: [{ id: '5' }] }, '5', ['5', 'episodic']]
	])('%s', (_case, data, id, [shownId, tier]) => {
		expect(pickEntry(data, id)).toMatchObject({ id: shownId, tier });
	});

	it.each([
		['an answer without entries', {}],
		['only inherited entries', { inherited: [{ id: 'mem_x' }] }],
		['buckets that are not lists', { working: { id: 'mem_x' }, semantic: null }]
	])('none for %s', (_case, data) => {
		expect(pickEntry(data, 'mem_x')).toBeNull();
	});
});

describe('the details card and the content card\'s relevance', () => {
	const base: ShownMemory = { id: 'mem_1', tier: 'episodic', created_at: '2025-03-07T21:05:00' };

	it.each([
		['no measures: ID, Tier and Created only', {}, [], null],
		[
			'every measure',
			{ relevance: 0.873, similarity: 0.5, confidence_score: 0.9995, decay_rate: 0.15, access_count: 12 },
			[
				['Relevance', '87.3%'],
				['Similarity', '50.0%'],
				['Confidence', '100.0%'],
				['Decay Rate', '0.15'],
				['Access Count', '12']
			],
			'Relevance: 87%'
		],
		['zeros are present', { relevance: 0, decay_rate: 0, access_count: 0 }, [['Relevance', '0.0%'], ['Decay Rate', '0'], ['Access Count', '0']], 'Relevance: 0%'],
		['nulls are absent', { relevance: null, similarity: null, decay_rate: null }, [], null],
		['texts are not numbers', { relevance: '0.8', access_count: '3' }, [], null],
		['a half rounds up', { similarity: 0.0625, relevance: 0.125 }, [['Relevance', '12.5%'], ['Similarity', '6.3%']], 'Relevance: 13%']
	])('%s', (_case, measures, extra, headline) => {
		const entry = { ...base, ...measures };
		expect(detailRows(entry).map((r) => [r.label, r.value])).toEqual([['Tier', 'episodic'], ['Created', 'Mar 7, 2025, 09:05 PM'], ...extra]);
		expect(headlineRelevance(entry)).toBe(headline);
	});

	// One value in every measure: the three percentages, then the two plain rows.
	it.each([
		['1e308, whose percentage overflows', 1e308, ['—', '—', '—', '1e+308', '1e+308'], 'Relevance: —'],
		['-1e308', -1e308, ['—', '—', '—', '-1e+308', '-1e+308'], 'Relevance: —'],
		['the largest number', Number.MAX_VALUE, ['—', '—', '—', String(Number.MAX_VALUE), String(Number.MAX_VALUE)], 'Relevance: —'],
		['2e306, just past the overflow', 2e306, ['—', '—', '—', '2e+306', '2e+306'], 'Relevance: —'],
		['Infinity (JSON\'s 1e999)', JSON.parse('1e999'), ['—', '—', '—', '—', '—'], 'Relevance: —'],
		['-Infinity', -Infinity, ['—', '—', '—', '—', '—'], 'Relevance: —'],
		['NaN', Number.NaN, ['—', '—', '—', '—', '—'], 'Relevance: —'],
		['an ordinary fraction', 0.873, ['87.3%', '87.3%', '87.3%', '0.873', '0.873'], 'Relevance: 87%'],
		['a whole one', 1, ['100.0%', '100.0%', '100.0%', '1', '1'], 'Relevance: 100%']
	])('%s in every measure', (_case, value, values, headline) => {
		const entry = { ...base, relevance: value, similarity: value, confidence_score: value, decay_rate: value, access_count: value };
		const rows = detailRows(entry).slice(2);
		expect(rows.map((r) => r.label)).toEqual(['Relevance', 'Similarity', 'Confidence', 'Decay Rate', 'Access Count']);
		expect(rows.map((r) => r.value)).toEqual(values);
		expect(headlineRelevance(entry)).toBe(headline);
		for (const text of [...values, headline]) expect(text).not.toMatch(/null|NaN|Infinity|undefined|^$/);
	});
});

describe('loading', () => {
	function open(id: string, running: boolean, ...answers: EngineAnswer[]) {
		const connection = { isRunning: running };
		const route = { id };
		const queries: unknown[][] = [];
		const resolvers: ((a: EngineAnswer) => void)[] = [];
		const client = {
			recall: (...args: unknown[]) => {
				queries.push(args);
				const next = answers.shift();
				return (next ? Promise.resolve(next) : new Promise<EngineAnswer>((resolve) => resolvers.push(resolve))) as never;
			}
		};
		const detail = new MemoryDetail(() => route.id, connection, client, new CopyMark(async () => {}));
		return { detail, connection, route, queries, resolvers };
	}
	const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

	it('waits in its loading state while the engine is stopped or the identifier is empty', async () => {
		const stopped = open('mem_1', false);
		await stopped.detail.load();
		const unnamed = open('', true);
		await unnamed.detail.load();
		expect([stopped.queries, unnamed.queries]).toEqual([[], []]);
		expect([stopped.detail.loading, unnamed.detail.loading]).toEqual([true, true]);
	});

	it('asks recall with the identifier and 50, and shows the entry', async () => {
		const { detail, queries } = open('mem_1', true, { success: true, data: { episodic: [{ id: 'mem_1', content: 'c' }] } });
		await detail.load();
		expect(queries).toEqual([['mem_1', undefined, 50]]);
		expect(detail.loading).toBe(false);
		expect(detail.entry).toMatchObject({ id: 'mem_1', tier: 'episodic' });
	});

	it.each([
		['a connection failure', { success: false, error: 'Sidecar connection failed', code: 'SIDECAR_ERROR' }],
		['success without data', { success: true }],
		['an answer without entries', { success: true, data: { total_results: 0 } }]
	])('%s on the first load: not found', async (_case, answer) => {
		const { detail } = open('mem_1', true, answer as EngineAnswer);
		await detail.load();
		expect([detail.loading, detail.entry]).toEqual([false, null]);
	});

	it('a failed later load keeps the entry; an empty answer replaces it with none', async () => {
		const { detail } = open(
			'mem_1',
			true,
			{ success: true, data: { working: [{ id: 'mem_1' }] } },
			{ success: false, error: 'down' },
			{ success: true, data: {} }
		);
		await detail.load();
		await detail.load();
		expect(detail.entry).toMatchObject({ id: 'mem_1' });
		await detail.load();
		expect(detail.entry).toBeNull();
	});

	it('the load for the current identifier has the say over an earlier one that answers late', async () => {
		const { detail, route, resolvers } = open('mem_a', true);
		void detail.load();
		route.id = 'mem_b';
		void detail.load();
		resolvers[1]({ success: true, data: { working: [{ id: 'mem_b' }] } });
		await settle();
		resolvers[0]({ success: true, data: { working: [{ id: 'mem_a' }] } });
		await settle();
		expect(detail.entry).toMatchObject({ id: 'mem_b' });
		expect(detail.loading).toBe(false);
	});

	describe('copying', () => {
		beforeEach(() => vi.useFakeTimers());
		afterEach(() => vi.useRealTimers());

		it('copies the content and the id, each confirmed until the first copy\'s timer runs out', async () => {
			const written: string[] = [];
			const entry = { id: 'mem_1', content: 'line 1\n  line 2' };
			const detail = new MemoryDetail(
				() => 'mem_1',
				{ isRunning: true },
				{ recall: async () => ({ success: true, data: { working: [entry] } }) as never },
				new CopyMark(async (text) => void written.push(text))
			);
			expect(await detail.copyContent()).toBe(false);
			await detail.load();
			await detail.copyContent();
			expect(detail.copy.mark).toBe('content');
			vi.advanceTimersByTime(1000);
			await detail.copyId();
			expect(detail.copy.mark).toBe('id');
			vi.advanceTimersByTime(1000);
			expect(detail.copy.mark).toBe('');
			expect(written).toEqual(['line 1\n  line 2', 'mem_1']);
		});
	});
});
