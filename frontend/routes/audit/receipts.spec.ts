import { describe, expect, it } from 'vitest';
import {
	ALL,
	canGoBack,
	canGoOn,
	detailsText,
	filterReceipts,
	pageCount,
	pageRows,
	panelTitle,
	rangeText,
	readReceipts,
	receiptKind,
	typeChips
} from './receipts';

const rows = (...types: string[]) => types.map((type, i) => ({ type, n: i }));

describe('receiptKind', () => {
	it.each([
		['store', '💾', 'text-korvane-blue-400'],
		['query', '🔍', 'text-korvane-green-400'],
		['annihilate', '💥', 'text-korvane-red-400'],
		['promote', '\u2B06', 'text-korvane-purple-500'],
		['arbitrate', '\u2696', 'text-gold-400'],
		['decrypt', '🔓', 'text-korvane-orange-500'],
		['inherit', '📄', 'text-slate-400'],
		['Store', '📄', 'text-slate-400'],
		['toString', '📄', 'text-slate-400'],
		['', '📄', 'text-slate-400']
	])('%j -> %s %s', (type, mark, colour) => {
		expect(receiptKind(type)).toMatchObject({ mark, colour, known: colour !== 'text-slate-400' });
	});

	it('marks arrows and scales without a variation selector', () => {
		expect([...receiptKind('promote').mark]).toEqual(['\u2B06']);
		expect([...receiptKind('arbitrate').mark]).toEqual(['\u2696']);
	});

	it.each([
		['store', '💾 STORE Receipt'],
		['sync', '📄 SYNC Receipt']
	])('panel title of %j is %j', (type, title) => {
		expect(panelTitle(type)).toBe(title);
	});
});

describe('filter and chips', () => {
	const trail = rows('query', 'store', 'query', 'sync', 'annihilate', 'store', 'query');

	it.each([
		[ALL, [0, 1, 2, 3, 4, 5, 6]],
		['query', [0, 2, 6]],
		['sync', [3]],
		['promote', []]
	])('filter %j keeps %j in the order of the answer', (filter, kept) => {
		expect(filterReceipts(trail, filter).map((r) => r.n)).toEqual(kept);
	});

	it('lists each type once, in character-code order, counted over the whole trail', () => {
		expect(typeChips(trail)).toEqual([
			{ type: 'annihilate', count: 1 },
			{ type: 'query', count: 3 },
			{ type: 'store', count: 2 },
			{ type: 'sync', count: 1 }
		]);
	});

	it('orders the six known types annihilate, arbitrate, decrypt, promote, query, store; capitals first', () => {
		const types = typeChips(rows('store', 'query', 'promote', 'decrypt', 'arbitrate', 'annihilate', 'Zeta', 'érase')).map((c) => c.type);
		expect(types).toEqual(['Zeta', 'annihilate', 'arbitrate', 'decrypt', 'promote', 'query', 'store', 'érase']);
	});
});

describe('paging', () => {
	it.each([
		[0, 5, 1],
		[1, 5, 1],
		[5, 5, 1],
		[6, 5, 2],
		[23, 5, 5],
		[23, 10, 3],
		[23, 25, 1],
		[10_000, 50, 200]
	])('%i receipts at %i a page make %i pages', (count, size, pages) => {
		expect(pageCount(count, size)).toBe(pages);
	});

	// 23 receipts at 5 a page, then what a refresh can leave behind.
	it.each([
		[0, 5, 23, '1-5 of 23', [0, 1, 2, 3, 4], false, true],
		[1, 5, 23, '6-10 of 23', [5, 6, 7, 8, 9], true, true],
		[3, 5, 23, '16-20 of 23', [15, 16, 17, 18, 19], true, true],
		[4, 5, 23, '21-23 of 23', [20, 21, 22], true, false],
		[0, 5, 0, '1-0 of 0', [], false, false],
		[0, 10, 7, '1-7 of 7', [0, 1, 2, 3, 4, 5, 6], false, false],
		// The list shrank under page 5: nothing to show, and "Prev" still steps back.
		[4, 5, 7, '21-7 of 7', [], true, false]
	])('page %i at size %i of %i: %j', (index, size, count, range, shown, prev, next) => {
		const list = Array.from({ length: count }, (_, i) => i);
		expect(rangeText(index, size, count)).toBe(range);
		expect(pageRows(list, index, size)).toEqual(shown);
		expect(canGoBack(index)).toBe(prev);
		expect(canGoOn(index, pageCount(count, size))).toBe(next);
	});
});

describe('readReceipts', () => {
	const full = {
		receipt_type: 'query',
		created_at: '2025-03-07T21:05:00Z',
		merkle_hash: 'a'.repeat(64),
		prev_hash: 'b'.repeat(64),
		query: '<b>how</b> is auth configured',
		metadata: { tiers: ['working'], note: '<script>x</script>' },
		memories_created: 0,
		memories_accessed: 7
	};

	it('reads every field the page shows, metadata as two-space JSON', () => {
		const [row] = readReceipts([full]);
		expect(row).toEqual({
			key: 'a'.repeat(64),
			type: 'query',
			createdAt: '2025-03-07T21:05:00Z',
			hash: 'a'.repeat(64),
			prevHash: 'b'.repeat(64),
			query: '<b>how</b> is auth configured',
			metadata: '{\n  "tiers": [\n    "working"\n  ],\n  "note": "<script>x</script>"\n}',
			created: 0,
			accessed: 7
		});
		expect(detailsText(row)).toBe('0 created, 7 accessed');
	});

	it.each([
		['absent', {}],
		['empty', { metadata: {}, query: '', prev_hash: '' }],
		['null', { metadata: null, query: null, prev_hash: null }],
		['a list', { metadata: ['x'], query: ['x'], prev_hash: 5 }],
		['a text', { metadata: '{"a":1}', query: 7, prev_hash: { h: 1 } }]
	])('metadata, query and previous hash %s count as missing', (_label, fields) => {
		const [row] = readReceipts([{ ...full, metadata: undefined, query: undefined, prev_hash: undefined, ...fields }]);
		expect(row).toMatchObject({ metadata: '', query: '', prevHash: '' });
	});

	it('drops entries that are not records, reads numbers as strings as 0, and keys repeated hashes apart', () => {
		const list = readReceipts([null, 'x', { merkle_hash: 'h', memories_created: '3' }, { merkle_hash: 'h' }, [], { merkle_hash: 'h' }]);
		expect(list.map((r) => r.key)).toEqual(['h', 'h#1', 'h#2']);
		expect(list[0]).toMatchObject({ type: '', created: 0, accessed: 0 });
	});

	it.each([null, undefined, 'receipts', 3, { 0: full }])('%j is no list of receipts', (value) => {
		expect(readReceipts(value)).toEqual([]);
	});
});
