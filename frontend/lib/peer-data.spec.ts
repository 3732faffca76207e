import { describe, expect, it } from 'vitest';
import { envelopeOf, isRecord, jsonTextOf, lengthOf, MAX_LIST_ENTRIES, nestsDeeperThan, numberOf, recordsOf, recordsPartOf, textOf, textsOf } from './peer-data';

describe('peer-data guards', () => {
	it.each([
		['a list with holes and strays', [{ a: 1 }, null, 'x', 3, [1], { b: 2 }], [{ a: 1 }, { b: 2 }]],
		['a string where a list belongs', 'nope', []],
		['an object where a list belongs', { 0: { a: 1 } }, []],
		['null', null, []]
	])('recordsOf keeps only objects: %s', (_, value, expected) => {
		expect(recordsOf(value)).toEqual(expected);
	});

	it('reads at most MAX_LIST_ENTRIES entries of a list, counting only those it keeps', () => {
		const long = Array.from({ length: 100_000 }, (_, i) => (i % 2 ? { n: i } : null));
		const kept = recordsOf<{ n: number }>(long);
		expect(kept).toHaveLength(MAX_LIST_ENTRIES);
		expect([kept[0].n, kept.at(-1)!.n]).toEqual([1, 2 * MAX_LIST_ENTRIES - 1]);
		expect(textsOf(Array.from({ length: 100_000 }, String))).toHaveLength(MAX_LIST_ENTRIES);
		expect(recordsOf([{ a: 1 }, { b: 2 }])).toHaveLength(2);
		// A caller that draws a few rows at a time may read more.
		expect(recordsOf(long, 20_000)).toHaveLength(20_000);
		expect(textsOf(['a', 'b', 'c'], 2)).toEqual(['a', 'b']);
	});

	it.each([
		['a list longer than the part', [{ n: 1 }, null, { n: 2 }, 'x', { n: 3 }], 2, { rows: [{ n: 1 }, { n: 2 }], total: 3 }],
		['a list within the part', [{ n: 1 }, [2]], 5, { rows: [{ n: 1 }], total: 1 }],
		['no list', { 0: { n: 1 }, length: 1 }, 5, { rows: [], total: 0 }]
	])('recordsPartOf reads the first records and counts every record: %s', (_, value, limit, expected) => {
		expect(recordsPartOf(value, limit)).toEqual(expected);
	});

	it('textsOf keeps only texts', () => {
		expect(textsOf(['a', 1, null, { t: 'b' }, 'c'])).toEqual(['a', 'c']);
		expect(textsOf('a,b')).toEqual([]);
	});

	it.each([
		['text', 'hi', 'hi'],
		['empty text', '', ''],
		['number', 42, '—'],
		['object', { toString: () => 'x' }, '—'],
		['null', null, '—']
	])('textOf of %s', (_, value, expected) => {
		expect(textOf(value, '—')).toBe(expected);
	});

	it.each([
		[5, 5],
		[-2.5, -2.5],
		['5', 0],
		[Number.NaN, 0],
		[Infinity, 0],
		[null, 0]
	])('numberOf(%s) is %s', (value, expected) => {
		expect(numberOf(value)).toBe(expected);
	});

	it('isRecord and lengthOf', () => {
		expect([isRecord({}), isRecord([]), isRecord(null), isRecord('x')]).toEqual([true, false, false, false]);
		expect([lengthOf([1, 2]), lengthOf('ab'), lengthOf(undefined)]).toEqual([2, 0, 0]);
	});
});

describe('envelopeOf', () => {
	it('hands a well-formed envelope back as the same object', () => {
		const answer = { success: false, error: 'No such memory', code: 'NOT_FOUND', extra: [1] };
		expect(envelopeOf(answer)).toBe(answer);
		const bare = { detail: 'busy' };
		expect(envelopeOf(bare)).toBe(bare);
	});

	it.each([
		['the text "true" as success', { success: 'true', data: { a: 1 } }, { success: false, data: { a: 1 } }],
		['the text "false" as success', { success: 'false' }, { success: false }],
		['1 as success', { success: 1 }, { success: false }],
		['an object as error', { success: false, error: { message: 'x' }, code: 'E' }, { success: false, code: 'E' }],
		['a number as code', { success: false, error: 'Busy', code: 503 }, { success: false, error: 'Busy' }],
		['null as error and code', { success: false, error: null, code: null }, { success: false }]
	])('mends %s', (_, value, expected) => {
		expect(envelopeOf(value)).toEqual(expected);
	});

	it.each([null, 'ok', 42, true, [{ success: true }]])('refuses %j as no envelope', (value) => {
		expect(envelopeOf(value)).toBeNull();
	});
});

describe('jsonTextOf', () => {
	it.each([
		['a record', { reason: 'backup restore', tiers: ['working', 'semantic'], nested: { n: 1, ok: true, none: null } }],
		['empty members', { list: [], record: {}, text: '' }],
		['texts that need escaping', { quote: 'a "b" \\ c\n', unicode: 'h\u00e9 \u{1F4BE}' }],
		['a list of records', [{ a: 1 }, { b: [2, 3] }]],
		['plain values', 'text'],
		['a number', 0.25]
	])('lays out %s as JSON.stringify does with two spaces', (_, value) => {
		expect(jsonTextOf(value)).toBe(JSON.stringify(value, null, 2));
	});

	it('shows nesting beyond the limit as an ellipsis', () => {
		expect(jsonTextOf({ a: { b: { c: [1] } }, d: 1 }, { maxDepth: 2 })).toBe('{\n  "a": {\n    "b": {…}\n  },\n  "d": 1\n}');
		expect(jsonTextOf([[[]]], { maxDepth: 1 })).toBe('[\n  […]\n]');
	});

	it('stays small for an answer 10,000 levels deep or megabytes long', () => {
		const levels = 10_000;
		const deep = JSON.parse('{"n":'.repeat(levels) + '{}' + '}'.repeat(levels));
		const lines = jsonTextOf(deep).split('\n');
		// 32 levels open and close, the 33rd shows as an ellipsis.
		expect(lines).toHaveLength(32 * 2 + 1);
		expect(lines[32]).toBe(`${' '.repeat(64)}"n": {…}`);
		const long = jsonTextOf({ text: 'x'.repeat(5_000_000), list: Array.from({ length: 100_000 }, (_, i) => i) }, { maxLength: 1000 });
		expect(long).toHaveLength(1001);
		expect(long.endsWith('…')).toBe(true);
	});
});

describe('nestsDeeperThan', () => {
	it.each([
		['flat values', '{"a":1,"b":[1,2],"c":{"d":"x"}}', 2, false],
		['exactly at the limit', '[[[]]]', 3, false],
		['one level more', '[[[[]]]]', 3, true],
		['brackets inside texts do not count', '{"t":"[[[[{{{{\\"[[[["}', 1, false],
		['an escaped quote does not end the text', '["\\"[[[["]', 1, false],
		['siblings do not add up', '[[],[],[],[],[]]', 2, false]
	])('%s', (_, text, limit, expected) => {
		expect(nestsDeeperThan(text, limit)).toBe(expected);
	});

	it('finds an answer 10,000 levels deep, and passes the engine\'s normal answers', () => {
		expect(nestsDeeperThan('{"n":'.repeat(10_000) + 'null' + '}'.repeat(10_000))).toBe(true);
		expect(nestsDeeperThan(JSON.stringify({ success: true, data: { receipts: [{ metadata: { tiers: ['working'] } }] } }))).toBe(false);
	});
});
