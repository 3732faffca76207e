import { describe, expect, it } from 'vitest';
import { isRecord, lengthOf, numberOf, recordsOf, textOf, textsOf } from './peer-data';

describe('peer-data guards', () => {
	it.each([
		['a list with holes and strays', [{ a: 1 }, null, 'x', 3, [1], { b: 2 }], [{ a: 1 }, { b: 2 }]],
		['a string where a list belongs', 'nope', []],
		['an object where a list belongs', { 0: { a: 1 } }, []],
		['null', null, []]
	])('recordsOf keeps only objects: %s', (_, value, expected) => {
		expect(recordsOf(value)).toEqual(expected);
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
