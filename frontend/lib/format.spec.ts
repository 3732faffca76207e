import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatBytes, formatCount, formatDate, formatDateTime, formatPercent, shortHash, timeAgo, truncate } from './format';

// Dates are built in local time so the expected texts hold in any time zone;
// format.env.spec.ts runs exact instants under foreign zones and languages.

describe('formatDate and formatDateTime', () => {
	it.each([
		['evening', new Date(2025, 2, 7, 21, 5), 'Mar 7, 2025', 'Mar 7, 2025, 09:05 PM'],
		['just after midnight', new Date(2025, 2, 7, 0, 5), 'Mar 7, 2025', 'Mar 7, 2025, 12:05 AM'],
		['noon', new Date(2025, 11, 31, 12, 0), 'Dec 31, 2025', 'Dec 31, 2025, 12:00 PM'],
		['milliseconds', new Date(2024, 0, 15, 9, 30).getTime(), 'Jan 15, 2024', 'Jan 15, 2024, 09:30 AM'],
		['ISO text without zone', '2025-03-07T21:05:00', 'Mar 7, 2025', 'Mar 7, 2025, 09:05 PM']
	])('%s', (_label, value, date, dateTime) => {
		expect(formatDate(value)).toBe(date);
		expect(formatDateTime(value)).toBe(dateTime);
	});

	it('uses plain spaces only', () => {
		expect(formatDateTime(new Date(2025, 2, 7, 21, 5))).not.toMatch(/[\u00a0\u202f]/);
	});

	// null and true would otherwise read as a moment in 1970.
	it.each(['not a date', '', undefined, null, true, { toString: '2025-01-01' }, ['2025-01-01']] as unknown as string[])(
		'gives the invalid-date text for %j',
		(value) => {
		expect(formatDate(value)).toBe('Invalid Date');
		expect(formatDateTime(value)).toBe('Invalid Date');
		expect(timeAgo(value)).toBe('Invalid Date');
		}
	);
});

describe('timeAgo', () => {
	const now = new Date(2025, 5, 15, 12, 0, 0).getTime();
	afterEach(() => vi.useRealTimers());

	const second = 1000;
	const minute = 60 * second;
	const hour = 60 * minute;
	const day = 24 * hour;
	it.each([
		[0, 'just now'],
		[59 * second + 999, 'just now'],
		[60 * second, '1m ago'],
		[59 * minute + 59 * second, '59m ago'],
		[hour, '1h ago'],
		[23 * hour + 59 * minute, '23h ago'],
		[day, '1d ago'],
		[29 * day, '29d ago'],
		[30 * day, formatDate(now - 30 * day)],
		[-minute, 'just now']
	])('%i ms ago gives %s', (age, expected) => {
		vi.useFakeTimers({ now });
		expect(timeAgo(new Date(now - age))).toBe(expected);
		expect(timeAgo(new Date(now - age).toISOString())).toBe(expected);
	});

	it('falls back to the plain date after 30 days', () => {
		vi.useFakeTimers({ now });
		expect(timeAgo(new Date(2025, 4, 1, 8, 0))).toBe('May 1, 2025');
	});
});

describe('formatBytes', () => {
	it.each([
		[0, '0 B'],
		[1, '1 B'],
		[1023, '1023 B'],
		[1024, '1 KB'],
		[1280, '1.3 KB'],
		[1536, '1.5 KB'],
		[1177.6, '1.1 KB'], // 1.15 KB held just below the half
		[1_048_575, '1024 KB'],
		[1_048_576, '1 MB'],
		[1024 ** 3 - 1, '1024 MB'],
		[5 * 1024 ** 3, '5 GB'],
		[1.25 * 1024 ** 3, '1.3 GB'],
		[1024 ** 4, '1024 GB'],
		[0.5, '0.5 B'],
		[-1536, '-1.5 KB']
	])('%d bytes gives %s', (bytes, expected) => {
		expect(formatBytes(bytes)).toBe(expected);
	});

	it('picks the unit exactly at every power of 1024', () => {
		for (const [power, unit] of [
			[1, 'KB'],
			[2, 'MB'],
			[3, 'GB']
		] as const) {
			for (const multiple of [1, 3, 7, 10, 100, 1000]) {
				expect(formatBytes(multiple * 1024 ** power)).toBe(`${multiple} ${unit}`);
			}
		}
	});
});

describe('formatCount', () => {
	it.each([
		[-1, 'Unlimited'],
		[-5, '-5'],
		[0, '0'],
		[999, '999'],
		[1000, '1.0K'],
		[1050, '1.1K'],
		[1250, '1.3K'],
		[999_949, '999.9K'],
		[999_950, '1000.0K'],
		[1_000_000, '1.0M'],
		[1_250_000, '1.3M'],
		[1_150_000, '1.1M'], // 1.15 held just below the half
		[1_000_000_000, '1000.0M']
	])('%d gives %s', (n, expected) => {
		expect(formatCount(n)).toBe(expected);
	});
});

describe('truncate', () => {
	const long = 'x'.repeat(197) + 'abc';
	it.each([
		['short', 10, 'short'],
		['exactly10!', 10, 'exactly10!'],
		['eleven char', 10, 'eleven ...'],
		['abcd', 3, '...'],
		[long + 'y'.repeat(50), 200, 'x'.repeat(197) + '...'],
		['', 5, '']
	])('%j to %i', (text, max, expected) => {
		const result = truncate(text, max);
		expect(result).toBe(expected);
		expect(result.length).toBeLessThanOrEqual(max);
	});

	it('counts UTF-16 units', () => {
		expect(truncate('😀😀😀', 5)).toBe('😀...');
	});

	it('treats a missing text as empty', () => {
		expect(truncate(undefined, 10)).toBe('');
	});
});

describe('shortHash', () => {
	const sha = 'a1b2c3d4' + '0'.repeat(48) + 'e5f6a7b8';
	it.each([
		['', ''],
		['0123456789abcdef', '0123456789abcdef'],
		['0123456789abcdefg', '01234567...9abcdefg'],
		[sha, 'a1b2c3d4...e5f6a7b8']
	])('%j gives %j', (text, expected) => {
		expect(shortHash(text)).toBe(expected);
	});

	it('treats a missing text as empty', () => {
		expect(shortHash(null)).toBe('');
	});
});

describe('formatPercent', () => {
	it.each([
		[0.873, 0, '87%'],
		[0.873, 1, '87.3%'],
		[0.125, 0, '13%'],
		[0.5, 0, '50%'],
		[1, 0, '100%'],
		[0, 1, '0.0%'],
		[0.0005, 1, '0.1%']
	])('%s with %s decimals is %s', (fraction, decimals, text) => {
		expect(formatPercent(fraction, decimals)).toBe(text);
	});

	it.each([null, undefined, '0.5', {}, [0.5], true])('gives null for %j, which is no number', (value) => {
		expect(formatPercent(value)).toBeNull();
	});

	it.each([Number.NaN, Infinity, -Infinity, 1e308, -1e307, Number.MAX_VALUE])('shows the dash for %s, whose percentage is not finite', (value) => {
		expect(formatPercent(value, 1)).toBe('—');
	});
});

describe('values of the wrong kind from a peer', () => {
	// An object whose toString is no function cannot be turned into text at all.
	const hostile = { toString: 'x', valueOf: 'y' } as unknown;

	it.each([
		['an unconvertible object', hostile],
		['a list', ['a', 'b']],
		['a number', 12345],
		['a record', { text: 'x' }]
	])('truncate and shortHash give an empty text for %s', (_, value) => {
		expect(truncate(value as string, 3)).toBe('');
		expect(shortHash(value as string)).toBe('');
	});

	it.each([
		['an unconvertible object', hostile],
		['a numeric text', '2048'],
		['null', null],
		['a list', [1]]
	])('formatCount and formatBytes show a dash for %s, converting nothing', (_, value) => {
		expect(formatCount(value as number)).toBe('—');
		expect(formatBytes(value as number)).toBe('—');
	});

	// Finite JSON numbers that overflow once a page scales them (KiB to bytes),
	// and the values JSON.parse gives for 1e999 and -1e999.
	it.each([
		['1e308 KiB as bytes', 1e308 * 1024],
		['-1e308 KiB as bytes', -1e308 * 1024],
		['1e999 as parsed', JSON.parse('1e999')],
		['-1e999 as parsed', JSON.parse('-1e999')],
		['0/0', Number.NaN]
	])('formatCount and formatBytes show a dash for %s', (_, value) => {
		expect(Number.isFinite(value)).toBe(false);
		expect(formatCount(value)).toBe('—');
		expect(formatBytes(value)).toBe('—');
	});
});
