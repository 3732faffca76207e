// Display formatting shared by every page. Pure functions that never throw:
// whatever comes in, a text comes out.

export type DateValue = string | number | Date;

const INVALID_DATE = String(new Date(NaN));

// Formatters are costly to build and these run for every list row, so each is
// built once, on first use (after any time-zone change a test makes).
let dateFormat: Intl.DateTimeFormat | undefined;
let dateTimeFormat: Intl.DateTimeFormat | undefined;

// Only texts, numbers and dates name a moment: a peer's null would otherwise
// read as 1970, and an object could run code of its own while being converted.
function toDate(value: DateValue): Date {
	if (value instanceof Date) return value;
	return typeof value === 'string' || typeof value === 'number' ? new Date(value) : new Date(NaN);
}

// A peer may send anything where a number belongs. Only numbers are compared
// and printed (converting an object can throw, or run code of its own);
// anything else shows as this placeholder. So does a number that is not finite:
// a finite 1e308 from a peer becomes Infinity once a page scales it, and
// "Infinity B" is no size.
export const NO_NUMBER = '—';

const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

// Newer ICU data puts a narrow no-break space before AM/PM while older data
// (and the web view's) uses a plain one; pages show the same text everywhere.
function plainSpaces(text: string): string {
	return text.replace(/[\u00a0\u202f]/g, ' ');
}

function formatWith(format: Intl.DateTimeFormat, value: DateValue): string {
	const date = toDate(value);
	if (Number.isNaN(date.getTime())) return INVALID_DATE;
	return plainSpaces(format.format(date));
}

/** Mar 7, 2025 */
export function formatDate(value: DateValue): string {
	dateFormat ??= new Intl.DateTimeFormat('en-US', { year: 'numeric', month: 'short', day: 'numeric' });
	return formatWith(dateFormat, value);
}

/** Mar 7, 2025, 09:05 PM */
export function formatDateTime(value: DateValue): string {
	dateTimeFormat ??= new Intl.DateTimeFormat('en-US', {
		year: 'numeric',
		month: 'short',
		day: 'numeric',
		hour: '2-digit',
		minute: '2-digit'
	});
	return formatWith(dateTimeFormat, value);
}

/** "just now", 5m ago, 3h ago, 12d ago, then the plain date. */
export function timeAgo(value: DateValue): string {
	const age = Date.now() - toDate(value).getTime();
	const seconds = Math.floor(age / 1000);
	const minutes = Math.floor(seconds / 60);
	const hours = Math.floor(minutes / 60);
	const days = Math.floor(hours / 24);
	// An unreadable date fails every comparison and ends as formatDate's text.
	if (seconds < 60) return 'just now';
	if (minutes < 60) return `${minutes}m ago`;
	if (hours < 24) return `${hours}h ago`;
	if (days < 30) return `${days}d ago`;
	return formatDate(value);
}

// One decimal, nearest to the number as stored, halves up. toFixed works on the
// exact binary value and breaks ties upwards for non-negative input, which is
// precisely that rule (1.25 -> "1.3", while 1.15, stored just below, -> "1.1").
// Negative input is rounded by magnitude.
function oneDecimal(value: number): string {
	return value.toFixed(1);
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB'];

/** Size with a base-1024 unit: 0 B, 1023 B, 1 KB, 1.5 KB, 5 GB. */
export function formatBytes(bytes: number): string {
	if (!isFiniteNumber(bytes)) return NO_NUMBER;
	if (bytes === 0) return '0 B';
	if (bytes < 0) return `-${formatBytes(-bytes)}`;
	// The unit comes from the unrounded size by exact comparison (a logarithm
	// can land just under a whole power); below 1 B stays in B, and GB is the
	// last unit.
	let unit = 0;
	while (unit < BYTE_UNITS.length - 1 && bytes >= 1024 ** (unit + 1)) unit++;
	const text = oneDecimal(bytes / 1024 ** unit).replace(/\.0$/, '');
	return `${text} ${BYTE_UNITS[unit]}`;
}

/** Count with a K or M suffix: 999, 1.0K, 1.3M; -1 is "Unlimited". */
export function formatCount(n: number): string {
	if (!isFiniteNumber(n)) return NO_NUMBER;
	if (n === -1) return 'Unlimited';
	if (n >= 1_000_000) return `${oneDecimal(n / 1_000_000)}M`;
	if (n >= 1_000) return `${oneDecimal(n / 1_000)}K`;
	return String(n);
}

/** The text cut to exactly `max` units, ending in "...", when longer than `max`. */
export function truncate(value: string | null | undefined, max: number): string {
	const text = typeof value === 'string' ? value : '';
	if (text.length <= max) return text;
	return `${text.slice(0, Math.max(0, max - 3))}...`;
}

/** A long hash as its first and last 8 units around "...". */
export function shortHash(value: string | null | undefined): string {
	const text = typeof value === 'string' ? value : '';
	if (text.length <= 16) return text;
	return `${text.slice(0, 8)}...${text.slice(-8)}`;
}

/**
 * A fraction from the engine (relevance, similarity, confidence) as a
 * percentage: fraction × 100 with `decimals` places, halves up, and "%"
 * (0.873 -> "87%" with 0 places, "87.3%" with 1). Anything that is no number
 * gives null, so the caller treats the measure as missing; a number whose
 * percentage is not finite (1e308 × 100 overflows) shows as `NO_NUMBER`.
 */
export function formatPercent(fraction: unknown, decimals = 0): string | null {
	if (typeof fraction !== 'number') return null;
	const percent = fraction * 100;
	if (!Number.isFinite(percent)) return NO_NUMBER;
	return `${percent.toFixed(decimals)}%`;
}
