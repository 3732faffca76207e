// The audit trail's rules: how a receipt is read and marked, and the filter
// and paging over the whole trail. Pure functions, so the page can derive
// every value from its state and a table of cases can pin them down.
import { isRecord, numberOf, recordsOf, textOf } from '$lib/peer-data';

export const PAGE_SIZES = [5, 10, 25, 50] as const;
export type PageSize = (typeof PAGE_SIZES)[number];
export const DEFAULT_PAGE_SIZE: PageSize = 5;

export const ALL = 'all';

export interface ReceiptKind {
	mark: string;
	/** Colour of the type in the table (and in the side panel, when it has one). */
	colour: string;
	known: boolean;
}

const KINDS: Record<string, Omit<ReceiptKind, 'known'>> = {
	store: { mark: '\u{1F4BE}', colour: 'text-korvane-blue-400' },
	query: { mark: '\u{1F50D}', colour: 'text-korvane-green-400' },
	annihilate: { mark: '\u{1F4A5}', colour: 'text-korvane-red-400' },
	promote: { mark: '\u2B06', colour: 'text-korvane-purple-500' },
	arbitrate: { mark: '\u2696', colour: 'text-gold-400' },
	decrypt: { mark: '\u{1F513}', colour: 'text-korvane-orange-500' }
};

const OTHER_KIND: ReceiptKind = { mark: '\u{1F4C4}', colour: 'text-slate-400', known: false };

export function receiptKind(type: string): ReceiptKind {
	const kind = Object.hasOwn(KINDS, type) ? KINDS[type] : undefined;
	return kind ? { ...kind, known: true } : OTHER_KIND;
}

/** One receipt as the page shows it, read once when the trail is loaded. */
export interface ReceiptRow {
	/** Unique within one load, for the keyed table. */
	key: string;
	type: string;
	createdAt: string;
	hash: string;
	/** Empty on the first receipt of the chain. */
	prevHash: string;
	query: string;
	/** Two-space JSON, or empty when there is no metadata worth a row. */
	metadata: string;
	created: number;
	accessed: number;
}

function metadataText(value: unknown): string {
	if (!isRecord(value) || Object.keys(value).length === 0) return '';
	try {
		return JSON.stringify(value, null, 2);
	} catch {
		return '';
	}
}

/**
 * Every one of the answer's `receipts`, in the engine's order; entries that are
 * not records are dropped. The trail draws one page at a time, so a chain of any
 * length is kept whole: its oldest receipts (the first of the chain among them)
 * must stay within reach, and the counts must match the chain's length.
 */
export function readReceipts(list: unknown): ReceiptRow[] {
	const seen = new Map<string, number>();
	return recordsOf(list, Infinity).map((receipt) => {
		const hash = textOf(receipt.merkle_hash);
		// A trail with repeated hashes is broken, but it must still list every entry.
		const repeats = seen.get(hash) ?? 0;
		seen.set(hash, repeats + 1);
		return {
			key: repeats === 0 ? hash : `${hash}#${repeats}`,
			type: textOf(receipt.receipt_type),
			createdAt: textOf(receipt.created_at),
			hash,
			prevHash: textOf(receipt.prev_hash),
			query: textOf(receipt.query),
			metadata: metadataText(receipt.metadata),
			created: numberOf(receipt.memories_created),
			accessed: numberOf(receipt.memories_accessed)
		};
	});
}

export function detailsText(row: Pick<ReceiptRow, 'created' | 'accessed'>): string {
	return `${row.created} created, ${row.accessed} accessed`;
}

/** "💾 STORE Receipt" */
export function panelTitle(type: string): string {
	return `${receiptKind(type).mark} ${type.toUpperCase()} Receipt`;
}

/** The receipts of each type, each list in the trail's order: one pass when the trail is loaded. */
export function groupByType<T extends { type: string }>(rows: readonly T[]): Map<string, T[]> {
	const groups = new Map<string, T[]>();
	for (const row of rows) {
		const group = groups.get(row.type);
		if (group) group.push(row);
		else groups.set(row.type, [row]);
	}
	return groups;
}

/**
 * The receipts the filter lets through, in the trail's order. With the trail's
 * groups at hand, choosing a chip costs nothing however long the trail is.
 */
export function filterReceipts<T extends { type: string }>(
	rows: readonly T[],
	filter: string,
	groups: ReadonlyMap<string, readonly T[]> = groupByType(rows)
): readonly T[] {
	return filter === ALL ? rows : (groups.get(filter) ?? []);
}

export interface TypeChip {
	type: string;
	count: number;
}

/** Distinct types in character-code order, each with its count over the whole trail. */
export function typeChips(
	rows: readonly { type: string }[],
	groups: ReadonlyMap<string, readonly unknown[]> = groupByType(rows)
): TypeChip[] {
	// Plain comparison: code-unit order, whatever the locale.
	return [...groups.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)).map((type) => ({ type, count: groups.get(type)!.length }));
}

export function pageCount(filtered: number, pageSize: number): number {
	return Math.max(1, Math.ceil(filtered / pageSize));
}

export function pageRows<T>(filtered: readonly T[], pageIndex: number, pageSize: number): readonly T[] {
	return filtered.slice(pageIndex * pageSize, (pageIndex + 1) * pageSize);
}

/** "6-10 of 23"; with nothing to show, "1-0 of 0". */
export function rangeText(pageIndex: number, pageSize: number, filtered: number): string {
	const first = pageIndex * pageSize + 1;
	const last = Math.min((pageIndex + 1) * pageSize, filtered);
	return `${first}-${last} of ${filtered}`;
}

export const canGoBack = (pageIndex: number): boolean => pageIndex > 0;
export const canGoOn = (pageIndex: number, pages: number): boolean => pageIndex < pages - 1;

export function isPageSize(value: number): value is PageSize {
	return (PAGE_SIZES as readonly number[]).includes(value);
}
