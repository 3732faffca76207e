// Records from the engine and the cloud are read through these guards: a peer
// that sends the wrong shape (a string where a list belongs, null entries,
// objects where texts belong) gets its member treated as missing instead of
// breaking the page.

export type PeerRecord = Record<string, unknown>;

/**
 * The most entries read from one list of a peer, unless the caller asks for
 * fewer or more. Drawing every row read is what costs: 100,000 rows held the
 * window for minutes and exhausted the web process, and 10,000 still cost 10 to
 * 25 seconds. A page that reads a whole list therefore draws a part of it
 * (`MAX_SHOWN_ROWS`), or one page at a time (the audit trail).
 */
export const MAX_LIST_ENTRIES = 10_000;

/** A plain JSON object (not null, not an array). */
export function isRecord(value: unknown): value is PeerRecord {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// What a page draws row by row at most: a peer that sends more (a hostile or
// broken one; none of our requests asks for this many) must not freeze the window.
// Counts and totals still come from the whole list, and the page says in one
// line under the list how many of how many it shows (`shownPartText`).
export const MAX_SHOWN_ROWS = 500;

/** The first `limit` object entries of a list; anything that is not a list gives []. */
export function recordsOf<T extends object = PeerRecord>(value: unknown, limit = MAX_LIST_ENTRIES): T[] {
	return Array.isArray(value) ? (firstOf(value, isRecord, limit) as T[]) : [];
}

/** Part of a list: the entries read, and how many the whole list holds. */
export interface ListPart<T> {
	rows: T[];
	total: number;
}

/**
 * The first `limit` object entries of a list, and the number of object entries
 * in all of it (entries that are not records count nowhere, as in `recordsOf`).
 */
export function recordsPartOf(value: unknown, limit = MAX_SHOWN_ROWS): ListPart<PeerRecord> {
	if (!Array.isArray(value)) return { rows: [], total: 0 };
	const rows: PeerRecord[] = [];
	let total = 0;
	for (const entry of value) {
		if (!isRecord(entry)) continue;
		if (total < limit) rows.push(entry);
		total++;
	}
	return { rows, total };
}

/** "Showing 500 of 600 backups" while a list is drawn in part; empty when it is drawn whole. */
export function shownPartText(shown: number, total: number, noun: string): string {
	return shown < total ? `Showing ${shown} of ${total} ${noun}` : '';
}

/** The first `limit` text entries of a list; anything that is not a list gives []. */
export function textsOf(value: unknown, limit = MAX_LIST_ENTRIES): string[] {
	return Array.isArray(value) ? firstOf(value, (entry): entry is string => typeof entry === 'string', limit) : [];
}

function firstOf<T>(list: unknown[], keep: (entry: unknown) => entry is T, limit: number): T[] {
	const kept: T[] = [];
	for (const entry of list) {
		if (kept.length >= limit) break;
		if (keep(entry)) kept.push(entry);
	}
	return kept;
}

/** A text member, or `fallback` when it is anything else. */
export function textOf(value: unknown, fallback = ''): string {
	return typeof value === 'string' ? value : fallback;
}

/** A finite number member, or `fallback` when it is anything else. */
export function numberOf(value: unknown, fallback = 0): number {
	return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/** The length of a list member, 0 for anything else. */
export function lengthOf(value: unknown): number {
	return Array.isArray(value) ? value.length : 0;
}

/**
 * How deep a peer's answer may nest. Real answers nest a few levels; one
 * nested thousands deep costs its reader dearly (shown as indented JSON, 10,000
 * levels make 200 MB of text) and is refused whole.
 */
export const MAX_NESTING = 256;

/**
 * Whether JSON text nests deeper than `limit` (objects and lists), by one pass
 * over the text; brackets inside strings do not count.
 */
export function nestsDeeperThan(text: string, limit = MAX_NESTING): boolean {
	let depth = 0;
	let inString = false;
	for (let i = 0; i < text.length; i++) {
		const c = text.charCodeAt(i);
		if (inString) {
			if (c === 0x5c) i++;
			else if (c === 0x22) inString = false;
		} else if (c === 0x22) inString = true;
		else if (c === 0x7b || c === 0x5b) {
			if (++depth > limit) return true;
		} else if (c === 0x7d || c === 0x5d) depth--;
	}
	return false;
}

export interface Envelope {
	success: boolean;
	data?: unknown;
	error?: string;
	code?: string;
	[member: string]: unknown;
}

/**
 * A peer's answer as an envelope, or null when it is no JSON object at all.
 * A well-formed envelope comes back as it is. In a malformed one, a `success`
 * that is not a boolean counts as false (the text "false" must not read as
 * success), and an `error` or `code` that is not a text is dropped, so callers
 * fall back to their own wording instead of showing an object.
 */
export function envelopeOf(value: unknown): Envelope | null {
	if (!isRecord(value)) return null;
	const { success, error, code } = value;
	const badSuccess = 'success' in value && typeof success !== 'boolean';
	const badError = error !== undefined && typeof error !== 'string';
	const badCode = code !== undefined && typeof code !== 'string';
	if (!badSuccess && !badError && !badCode) return value as Envelope;
	const mended: PeerRecord = { ...value };
	if (badSuccess) mended.success = false;
	if (badError) delete mended.error;
	if (badCode) delete mended.code;
	return mended as Envelope;
}

const JSON_DEPTH_LIMIT = 32;
const JSON_LENGTH_LIMIT = 100_000;

/**
 * A peer's value as JSON text for people to read (two-space indentation, as
 * JSON.stringify lays it out). Nesting beyond `maxDepth` shows as "…" and text
 * beyond `maxLength` is cut with "…", so that a hostile answer (thousands of
 * levels deep, megabytes long) costs a bounded amount of work and screen.
 */
export function jsonTextOf(value: unknown, { maxDepth = JSON_DEPTH_LIMIT, maxLength = JSON_LENGTH_LIMIT } = {}): string {
	const parts: string[] = [];
	let length = 0;
	const put = (text: string) => {
		parts.push(text);
		length += text.length;
	};
	const full = () => length > maxLength;

	const write = (item: unknown, depth: number, pad: string): void => {
		if (full()) return;
		if (item === null || typeof item === 'boolean') return put(String(item));
		if (typeof item === 'number') return put(Number.isFinite(item) ? String(item) : 'null');
		if (typeof item === 'string') return put(JSON.stringify(item));
		if (typeof item !== 'object') return put('null');
		const isList = Array.isArray(item);
		const entries: [string, unknown][] = isList
			? (item as unknown[]).map((entry, i) => [String(i), entry])
			: Object.entries(item as PeerRecord).filter(([, member]) => member !== undefined);
		const [open, close] = isList ? ['[', ']'] : ['{', '}'];
		if (entries.length === 0) return put(open + close);
		if (depth >= maxDepth) return put(`${open}…${close}`);
		const inner = `${pad}  `;
		put(`${open}\n`);
		entries.forEach(([key, member], i) => {
			if (full()) return;
			put(isList ? inner : `${inner}${JSON.stringify(key)}: `);
			write(member === undefined ? null : member, depth + 1, inner);
			put(i < entries.length - 1 ? ',\n' : '\n');
		});
		put(`${pad}${close}`);
	};

	write(value, 0, '');
	const text = parts.join('');
	return text.length > maxLength ? `${text.slice(0, maxLength)}…` : text;
}
