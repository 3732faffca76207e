// Records from the engine and the cloud are read through these guards: a peer
// that sends the wrong shape (a string where a list belongs, null entries,
// objects where texts belong) gets its member treated as missing instead of
// breaking the page.

export type PeerRecord = Record<string, unknown>;

/** A plain JSON object (not null, not an array). */
export function isRecord(value: unknown): value is PeerRecord {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The object entries of a list; anything that is not a list gives []. */
export function recordsOf<T extends object = PeerRecord>(value: unknown): T[] {
	return Array.isArray(value) ? (value.filter(isRecord) as T[]) : [];
}

/** The text entries of a list; anything that is not a list gives []. */
export function textsOf(value: unknown): string[] {
	return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];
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
