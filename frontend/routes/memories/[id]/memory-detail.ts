// Which memory a recall answer shows on the detail page, and the rows of its
// details card. The engine has no request for one memory, so the page recalls
// with the identifier as the query and picks the entry out of the buckets.
import { formatDateTime, formatPercent, NO_NUMBER } from '$lib/format';
import { recordsOf, textOf, textsOf, type PeerRecord } from '$lib/peer-data';

export const MAX_RESULTS = 50;

const BUCKETS = ['working', 'episodic', 'semantic'] as const;

/** A memory as the detail page holds it, its tier taken from its bucket. */
export type ShownMemory = PeerRecord & { tier: string };

/**
 * The entry asked for when the answer holds it, else the answer's first entry
 * (working, then episodic, then semantic), else none. What other agents handed
 * down is not looked at here.
 */
export function pickEntry(data: PeerRecord, id: string): ShownMemory | null {
	const list: ShownMemory[] = [];
	for (const tier of BUCKETS) for (const entry of recordsOf(data[tier])) list.push({ ...entry, tier });
	return list.find((entry) => entry.id === id) ?? list[0] ?? null;
}

// Present means a number: absent, null and anything else count as missing. A
// number need not be finite (JSON's 1e999 reads as Infinity, and 1e308 overflows
// once made a percentage); such a figure shows as the formatters' dash.
const present = (value: unknown): value is number => typeof value === 'number';

const percentText = (value: number, decimals: number): string => formatPercent(value, decimals) ?? NO_NUMBER;
const plainText = (value: number): string => (Number.isFinite(value) ? String(value) : NO_NUMBER);

export interface DetailRow {
	label: string;
	value: string;
}

/** The details card below the identifier row, in order; optional measures only where present. */
export function detailRows(entry: ShownMemory): DetailRow[] {
	const rows: DetailRow[] = [
		{ label: 'Tier', value: entry.tier },
		{ label: 'Created', value: formatDateTime(textOf(entry.created_at)) }
	];
	const percent = (label: string, value: unknown) => {
		if (present(value)) rows.push({ label, value: percentText(value, 1) });
	};
	const plain = (label: string, value: unknown) => {
		if (present(value)) rows.push({ label, value: plainText(value) });
	};
	percent('Relevance', entry.relevance);
	percent('Similarity', entry.similarity);
	percent('Confidence', entry.confidence_score);
	plain('Decay Rate', entry.decay_rate);
	plain('Access Count', entry.access_count);
	return rows;
}

/** The content card's "Relevance: 87%", or null when the entry has none. */
export function headlineRelevance(entry: ShownMemory): string | null {
	return present(entry.relevance) ? `Relevance: ${percentText(entry.relevance, 0)}` : null;
}

export const contentOf = (entry: ShownMemory): string => textOf(entry.content);
export const idOf = (entry: ShownMemory): string => textOf(entry.id);
export const tagsOf = (entry: ShownMemory): string[] => textsOf(entry.topic_tags);
