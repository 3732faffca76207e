import type { EngineStatusRecord, TierCounts } from './client';

export interface MemoryCounts {
	working: number;
	episodic: number;
	semantic: number;
	total: number;
}

const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export function memoryCountsOf(record: EngineStatusRecord | null | undefined): MemoryCounts {
	const source: TierCounts | null | undefined = record ? (record.memory ?? record.memory_counts) : null;
	const working = count(source?.working);
	const episodic = count(source?.episodic);
	const semantic = count(source?.semantic);
	return { working, episodic, semantic, total: working + episodic + semantic };
}

// The audit section wins whenever it carries the value, even a 0 or a false.
export function chainLengthOf(record: EngineStatusRecord | null | undefined): number {
	return record?.audit?.chain_length ?? record?.chain_length ?? 0;
}

export function chainValidOf(record: EngineStatusRecord | null | undefined): boolean {
	return record?.audit?.chain_valid ?? record?.chain_valid ?? false;
}
