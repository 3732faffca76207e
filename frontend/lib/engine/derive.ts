import { isRecord } from '$lib/peer-data';
import type { EngineStatusRecord } from './client';

export interface MemoryCounts {
	working: number;
	episodic: number;
	semantic: number;
	total: number;
}

// Counts that are no count at all (a text, a negative number, one too large to
// be exact) read as missing, so that nothing shows "-1" (which formatCount
// reads as "Unlimited") or adds up to Infinity.
const isCount = (value: unknown): value is number =>
	typeof value === 'number' && Number.isFinite(value) && value >= 0 && value <= Number.MAX_SAFE_INTEGER;
const count = (value: unknown): number => (isCount(value) ? value : 0);

// Only records are looked into: a text or a list where a section belongs counts as absent.
const section = (value: unknown): Record<string, unknown> | null => (isRecord(value) ? value : null);

export function memoryCountsOf(record: EngineStatusRecord | null | undefined): MemoryCounts {
	const status = section(record);
	const source = status ? (section(status.memory) ?? section(status.memory_counts)) : null;
	const working = count(source?.working);
	const episodic = count(source?.episodic);
	const semantic = count(source?.semantic);
	return { working, episodic, semantic, total: working + episodic + semantic };
}

// The audit section wins whenever it carries the value, even a 0 or a false.
// A value of the wrong kind (the text "true", a negative length) counts as not carried.
export function chainLengthOf(record: EngineStatusRecord | null | undefined): number {
	const status = section(record);
	const nested = section(status?.audit)?.chain_length;
	if (isCount(nested)) return nested;
	return isCount(status?.chain_length) ? status.chain_length : 0;
}

export function chainValidOf(record: EngineStatusRecord | null | undefined): boolean {
	const status = section(record);
	const nested = section(status?.audit)?.chain_valid;
	if (typeof nested === 'boolean') return nested;
	return typeof status?.chain_valid === 'boolean' ? status.chain_valid : false;
}
