import { afterEach, describe, expect, it, vi } from 'vitest';
import type { EngineAnswer, ReceiptList } from '$lib/engine/client';
import { AuditTrail, type ReceiptSource } from './audit-trail.svelte';

const receipt = (n: number, type = 'store') => ({
	receipt_type: type,
	created_at: new Date(Date.UTC(2025, 0, 1, 0, n)).toISOString(),
	merkle_hash: `hash-${n}`,
	prev_hash: n === 0 ? '' : `hash-${n - 1}`,
	memories_created: 1,
	memories_accessed: 0
});
const trailOf = (count: number, typeOf: (n: number) => string = () => 'store') =>
	Array.from({ length: count }, (_, n) => receipt(n, typeOf(n)));
const answerWith = (list: unknown[]): EngineAnswer<ReceiptList> => ({ success: true, data: { receipts: list as ReceiptList['receipts'] } });

/** An engine whose answers the test hands out one at a time. */
function engine() {
	const pending: ((answer: EngineAnswer<ReceiptList>) => void)[] = [];
	const client: ReceiptSource = {
		receipt: vi.fn(() => new Promise<EngineAnswer<ReceiptList>>((resolve) => pending.push(resolve)))
	};
	const answer = async (value: EngineAnswer<ReceiptList>) => {
		pending.shift()!(value);
		await new Promise((resolve) => setTimeout(resolve, 0));
	};
	return { client, answer, calls: () => (client.receipt as ReturnType<typeof vi.fn>).mock.calls.length };
}

async function loaded(list: unknown[]) {
	const e = engine();
	const trail = new AuditTrail(e.client, async () => {});
	trail.engineRunning(true);
	await e.answer(answerWith(list));
	return { trail, ...e };
}

afterEach(() => vi.useRealTimers());

describe('loading', () => {
	it('loads on open while running, again on each return to running, never while it stays or stops', async () => {
		const e = engine();
		const trail = new AuditTrail(e.client);
		trail.engineRunning(false);
		expect(e.calls()).toBe(0);
		trail.engineRunning(true);
		expect(e.calls()).toBe(1);
		expect(trail.loading).toBe(true);
		trail.engineRunning(true);
		expect(e.calls()).toBe(1);
		await e.answer(answerWith(trailOf(3)));
		expect(trail.loading).toBe(false);
		trail.engineRunning(false);
		trail.engineRunning(true);
		expect(e.calls()).toBe(2);
	});

	it.each([
		['the client failure', { success: false, code: 'SIDECAR_ERROR', error: 'Sidecar connection failed' }],
		['an engine refusal', { success: false, error: 'nope' }],
		['success without data', { success: true }],
		['data that is not a record', { success: true, data: [1, 2] }],
		['a success flag that is not true', { success: 'yes', data: { receipts: [] } }]
	])('%s leaves the receipts as they were and clears the loading flag', async (_label, bad) => {
		const { trail, answer } = await loaded(trailOf(4));
		void trail.load();
		await answer(bad as EngineAnswer<ReceiptList>);
		expect(trail.receipts).toHaveLength(4);
		expect(trail.loading).toBe(false);
	});

	it('a success without a receipt list empties the trail', async () => {
		const { trail, answer } = await loaded(trailOf(4));
		void trail.load();
		await answer({ success: true, data: {} });
		expect(trail.receipts).toEqual([]);
		expect(trail.range).toBe('1-0 of 0');
	});

	it('keeps the loading flag up until the last of two overlapping loads is done', async () => {
		const { trail, answer } = await loaded([]);
		void trail.load();
		trail.engineRunning(false);
		trail.engineRunning(true);
		await answer(answerWith(trailOf(1)));
		expect(trail.loading).toBe(true);
		await answer(answerWith(trailOf(2)));
		expect(trail.loading).toBe(false);
		expect(trail.receipts).toHaveLength(2);
	});

	it('an answer that arrives after the page was left changes nothing', async () => {
		const { trail, answer } = await loaded(trailOf(2));
		void trail.load();
		trail.dispose();
		await answer(answerWith(trailOf(9)));
		expect(trail.receipts).toHaveLength(2);
		void trail.load();
		expect(trail.loading).toBe(true);
	});
});

describe('filter and paging', () => {
	it('pages through 23 receipts at 5 a page and stops at both ends', async () => {
		const { trail } = await loaded(trailOf(23));
		const seen: string[] = [];
		expect(trail.canPrev).toBe(false);
		for (let i = 0; i < 6; i++) {
			seen.push(trail.range);
			trail.next();
		}
		expect(seen).toEqual(['1-5 of 23', '6-10 of 23', '11-15 of 23', '16-20 of 23', '21-23 of 23', '21-23 of 23']);
		expect(trail.rows.map((r) => r.hash)).toEqual(['hash-20', 'hash-21', 'hash-22']);
		expect(trail.canNext).toBe(false);
		for (let i = 0; i < 6; i++) trail.prev();
		expect(trail.pageIndex).toBe(0);
	});

	it('a new page size or a new filter goes back to the first page', async () => {
		const { trail } = await loaded(trailOf(23, (n) => (n % 2 ? 'query' : 'store')));
		trail.next();
		trail.next();
		trail.choosePageSize(10);
		expect([trail.pageIndex, trail.range]).toEqual([0, '1-10 of 23']);
		trail.next();
		trail.chooseFilter('query');
		expect([trail.pageIndex, trail.range]).toEqual([0, '1-10 of 11']);
		expect(trail.rows.every((r) => r.type === 'query')).toBe(true);
		// "All" still counts the whole trail under another filter.
		expect(trail.receipts).toHaveLength(23);
		expect(trail.chips).toEqual([
			{ type: 'query', count: 11 },
			{ type: 'store', count: 12 }
		]);
	});

	it('ignores a page size outside the list', async () => {
		const { trail } = await loaded(trailOf(23));
		trail.next();
		trail.choosePageSize(7);
		expect([trail.pageSize, trail.pageIndex]).toEqual([5, 1]);
	});

	it('a refresh keeps filter and page: a shorter trail leaves an empty page that "Prev" steps back from', async () => {
		const { trail, answer } = await loaded(trailOf(23));
		for (let i = 0; i < 4; i++) trail.next();
		void trail.load();
		await answer(answerWith(trailOf(7)));
		expect([trail.pageIndex, trail.rows.length, trail.range, trail.canPrev, trail.canNext]).toEqual([4, 0, '21-7 of 7', true, false]);
		trail.prev();
		expect(trail.rows).toHaveLength(0);
		trail.prev();
		trail.prev();
		expect(trail.rows.map((r) => r.hash)).toEqual(['hash-5', 'hash-6']);
	});

	it('a filter whose type is gone after a refresh still applies, with no chip for it', async () => {
		const { trail, answer } = await loaded(trailOf(6, (n) => (n === 2 ? 'promote' : 'store')));
		trail.chooseFilter('promote');
		void trail.load();
		await answer(answerWith(trailOf(6)));
		expect(trail.filter).toBe('promote');
		expect(trail.chips.map((c) => c.type)).toEqual(['store']);
		expect(trail.rows).toEqual([]);
	});

	it('ten thousand receipts: paging hands the table one page only', async () => {
		const { trail } = await loaded(trailOf(10_000, (n) => ['store', 'query', 'promote'][n % 3]));
		trail.choosePageSize(50);
		trail.chooseFilter('promote');
		trail.next();
		expect(trail.rows).toHaveLength(50);
		expect(trail.range).toBe('51-100 of 3333');
		expect(trail.pages).toBe(67);
	});

	it('twenty thousand receipts, newest first as the engine sends them: all counted, the first of the chain on the last page', async () => {
		const types = (n: number) => ['store', 'query', 'promote', 'arbitrate'][n % 4];
		const { trail } = await loaded(trailOf(20_000, types).reverse());
		expect(trail.chips).toEqual([
			{ type: 'arbitrate', count: 5000 },
			{ type: 'promote', count: 5000 },
			{ type: 'query', count: 5000 },
			{ type: 'store', count: 5000 }
		]);
		expect(trail.receipts).toHaveLength(20_000);
		expect(trail.range).toBe('1-5 of 20000');
		expect(trail.pages).toBe(4000);
		trail.choosePageSize(50);
		let steps = 0;
		while (trail.canNext) {
			trail.next();
			steps++;
		}
		expect([steps, trail.range]).toEqual([399, '19951-20000 of 20000']);
		const first = trail.rows.at(-1)!;
		expect([first.hash, first.prevHash]).toEqual(['hash-0', '']);
	});
});

describe('side panel and copies', () => {
	it('selecting opens the panel, closing keeps filter, page and the copied hash', async () => {
		const written: string[] = [];
		const e = engine();
		const trail = new AuditTrail(e.client, async (text) => void written.push(text));
		trail.engineRunning(true);
		await e.answer(answerWith(trailOf(12)));
		vi.useFakeTimers();
		trail.next();
		trail.select(trail.rows[1]);
		expect(trail.selected?.hash).toBe('hash-6');
		expect(await trail.copyHash('hash-6')).toBe(true);
		expect(written).toEqual(['hash-6']);
		expect([trail.isCopied('hash-6'), trail.isCopied('hash-5')]).toEqual([true, false]);
		trail.close();
		expect([trail.selected, trail.pageIndex, trail.isCopied('hash-6')]).toEqual([null, 1, true]);
		vi.advanceTimersByTime(2000);
		expect(trail.isCopied('hash-6')).toBe(false);
		trail.dispose();
	});

	it('a refused clipboard write shows no confirmation', async () => {
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		const trail = new AuditTrail(engine().client, async () => {
			throw new DOMException('no gesture', 'NotAllowedError');
		});
		expect(await trail.copyHash('hash-1')).toBe(false);
		expect(trail.isCopied('hash-1')).toBe(false);
	});
});
