// The memories list's rules: which request a query makes, how an answer
// becomes the shown list, and what each entry shows. Pure, for Vitest tables.
import { formatPercent, NO_NUMBER, truncate } from '$lib/format';
import { MAX_SHOWN_ROWS, recordsOf, textOf, textsOf, type PeerRecord } from '$lib/peer-data';

export const TIER_FILTERS = ['all', 'working', 'episodic', 'semantic'] as const;
export type TierFilter = (typeof TIER_FILTERS)[number];

export const MAX_RESULTS = 50;
export const CARD_CONTENT_MAX = 200;
export const TABLE_CONTENT_MAX = 100;
export const CARD_TAGS = 5;
export const TABLE_TAGS = 3;

export type MemoryQuery =
	| { kind: 'recall'; query: string; tiers: string[] | undefined }
	| { kind: 'browse'; tier: TierFilter };

/** Text in the box searches within the chosen tier; an empty (or blank) box browses it. */
export function planQuery(text: string, tier: TierFilter): MemoryQuery {
	const query = text.trim();
	if (query === '') return { kind: 'browse', tier };
	return { kind: 'recall', query, tiers: tier === 'all' ? undefined : [tier] };
}

/** A copy of an engine entry as the page lists it. */
export type ListedMemory = PeerRecord & { inherited?: boolean };

const RECALL_BUCKETS = ['working', 'episodic', 'semantic'] as const;

/**
 * A recall answer's buckets in tier order, then what other agents handed down;
 * each entry takes its bucket's tier, and inherited ones count as semantic.
 */
export function recallList(data: PeerRecord): ListedMemory[] {
	const list: ListedMemory[] = [];
	for (const tier of RECALL_BUCKETS) for (const entry of recordsOf(data[tier], MAX_SHOWN_ROWS)) list.push({ ...entry, tier });
	for (const entry of recordsOf(data.inherited, MAX_SHOWN_ROWS)) list.push({ ...entry, tier: 'semantic', inherited: true });
	return list;
}

export function browseList(data: PeerRecord): ListedMemory[] {
	return recordsOf(data.memories, MAX_SHOWN_ROWS).map((entry) => ({ ...entry }));
}

export const relevanceText = (relevance: unknown): string => formatPercent(relevance, 0) ?? NO_NUMBER;

export const detailPath = (id: string): string => `/memories/${encodeURIComponent(id)}`;

/** What one entry shows, in cards and in the table, worked out once per answer. */
export interface MemoryRow {
	/** Unique within the list even where the engine repeats an identifier. */
	key: string;
	href: string;
	tier: string;
	inherited: boolean;
	cardContent: string;
	tableContent: string;
	cardTags: string[];
	moreTags: number;
	tableTags: string[];
	relevance: string;
	createdAt: string;
}

export function memoryRows(list: ListedMemory[]): MemoryRow[] {
	const seen = new Map<string, number>();
	return list.map((entry) => {
		const id = textOf(entry.id);
		const repeats = seen.get(id) ?? 0;
		seen.set(id, repeats + 1);
		const content = textOf(entry.content);
		const tags = textsOf(entry.topic_tags);
		return {
			key: repeats === 0 ? id : `${id}\u0000${repeats}`,
			href: detailPath(id),
			tier: textOf(entry.tier),
			inherited: entry.inherited === true,
			cardContent: truncate(content, CARD_CONTENT_MAX),
			tableContent: truncate(content, TABLE_CONTENT_MAX),
			cardTags: tags.slice(0, CARD_TAGS),
			moreTags: Math.max(0, tags.length - CARD_TAGS),
			tableTags: tags.slice(0, TABLE_TAGS),
			relevance: relevanceText(entry.relevance),
			createdAt: textOf(entry.created_at)
		};
	});
}

export const resultsText = (count: number): string => `${count} results`;
