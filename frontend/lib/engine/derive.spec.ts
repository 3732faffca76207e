import { describe, expect, it } from 'vitest';
import type { EngineStatusRecord } from './client';
import { chainLengthOf, chainValidOf, memoryCountsOf } from './derive';

describe('memoryCountsOf', () => {
	const cases: [string, EngineStatusRecord | null, [number, number, number, number]][] = [
		['no status record', null, [0, 0, 0, 0]],
		['memory with a missing tier', { memory: { working: 3, episodic: 2 } }, [3, 2, 0, 5]],
		['only memory_counts', { memory_counts: { semantic: 4 } }, [0, 0, 4, 4]],
		['memory wins over memory_counts', { memory: { working: 1 }, memory_counts: { working: 9, semantic: 9 } }, [1, 0, 0, 1]],
		['an empty memory still wins', { memory: {}, memory_counts: { working: 9 } }, [0, 0, 0, 0]],
		['a null memory falls back', { memory: null, memory_counts: { episodic: 6 } }, [0, 6, 0, 6]],
		['null and non-numbers count as 0', { memory: { working: null, episodic: '7' as unknown as number, semantic: 2 } }, [0, 0, 2, 2]],
		['neither source', { version: '1' }, [0, 0, 0, 0]],
		// Peers that send the wrong kind of value: never "-1" (read as "Unlimited"), never Infinity.
		['negative and huge counts', { memory: { working: -1, episodic: 1e308, semantic: 2 } }, [0, 0, 2, 2]],
		['a text where memory belongs falls back', { memory: 'plenty' as never, memory_counts: { episodic: 6 } }, [0, 6, 0, 6]],
		['a list where memory belongs falls back', { memory: [5, 5] as never, memory_counts: { working: 1 } }, [1, 0, 0, 1]],
		['a status record that is a text', 'status' as never, [0, 0, 0, 0]]
	];
	it.each(cases)('%s', (_name, record, [working, episodic, semantic, total]) => {
		expect(memoryCountsOf(record)).toEqual({ working, episodic, semantic, total });
	});
});

describe('chain values', () => {
	const cases: [string, EngineStatusRecord | null, number, boolean][] = [
		['no status record', null, 0, false],
		['audit 0 beats a top-level 9', { audit: { chain_length: 0, chain_valid: false }, chain_length: 9, chain_valid: true }, 0, false],
		['no audit: the top level', { chain_length: 9, chain_valid: true }, 9, true],
		['audit without the values: the top level', { audit: {}, chain_length: 4, chain_valid: true }, 4, true],
		['nulls in audit: the top level', { audit: { chain_length: null, chain_valid: null }, chain_length: 2, chain_valid: true }, 2, true],
		['audit alone', { audit: { chain_length: 12, chain_valid: true } }, 12, true],
		['nothing anywhere', { audit: null }, 0, false],
		['texts in audit: the top level', { audit: { chain_length: '12', chain_valid: 'true' } as never, chain_length: 3, chain_valid: false }, 3, false],
		['texts everywhere: nothing', { chain_length: '12', chain_valid: 'false' } as never, 0, false],
		['a negative or huge length: nothing', { audit: { chain_length: -5 }, chain_length: 1e300 }, 0, false],
		['an audit that is a text', { audit: 'ok' as never, chain_length: 7, chain_valid: true }, 7, true]
	];
	it.each(cases)('%s', (_name, record, length, valid) => {
		expect(chainLengthOf(record)).toBe(length);
		expect(chainValidOf(record)).toBe(valid);
	});
});
