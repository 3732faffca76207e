import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// The output must be "en-US" in the local time zone whatever the machine's
// language. The default locale is fixed when the process starts (ICU reads
// LANG/LC_ALL), so each environment runs the module in a fresh Node process.

const source = ts.transpileModule(readFileSync(new URL('./format.ts', import.meta.url), 'utf8'), {
	compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 }
}).outputText;

const CALLS: [name: string, ...args: unknown[]][] = [
	['formatDateTime', '2025-03-07T15:35:00Z'],
	['formatDate', '2025-03-07'],
	['formatDateTime', '2025-03-07T21:05:00'],
	['formatDateTime', '2025-03-07T00:05:00'],
	['formatBytes', 1280],
	['formatCount', 1_250_000],
	['formatCount', 999_949]
];

const script = `
const format = await import('data:text/javascript,' + encodeURIComponent(${JSON.stringify(source)}));
const calls = ${JSON.stringify(CALLS)};
console.log(JSON.stringify({
	locale: Intl.DateTimeFormat().resolvedOptions().locale,
	offset: new Date('2025-03-07T12:00:00Z').getTimezoneOffset(),
	results: calls.map(([name, ...args]) => format[name](...args))
}));`;

function runUnder(lang: string, tz: string) {
	const env: NodeJS.ProcessEnv = { ...process.env, LANG: lang, LC_ALL: lang, TZ: tz };
	delete env.LANGUAGE;
	const out = execFileSync(process.execPath, ['--input-type=module', '-e', script], { env, encoding: 'utf8' });
	return JSON.parse(out) as { locale: string; offset: number; results: string[] };
}

describe('formatters under a foreign language and time zone', () => {
	it.each([
		{
			lang: 'de_DE.UTF-8',
			tz: 'Asia/Kolkata',
			locale: /^de/,
			offset: -330,
			instant: 'Mar 7, 2025, 09:05 PM',
			dateOnly: 'Mar 7, 2025'
		},
		{
			lang: 'ar_EG.UTF-8',
			tz: 'America/Los_Angeles',
			locale: /^ar/,
			offset: 480,
			instant: 'Mar 7, 2025, 07:35 AM',
			dateOnly: 'Mar 6, 2025'
		},
		{
			lang: 'ja_JP.UTF-8',
			tz: 'Pacific/Kiritimati',
			locale: /^ja/,
			offset: -840,
			instant: 'Mar 8, 2025, 05:35 AM',
			dateOnly: 'Mar 7, 2025'
		}
	])('$lang in $tz', ({ lang, tz, locale, offset, instant, dateOnly }) => {
		const run = runUnder(lang, tz);
		// The child really runs in that environment, or the test proves nothing.
		expect(run.locale).toMatch(locale);
		expect(run.offset).toBe(offset);
		expect(run.results).toEqual([
			instant,
			dateOnly,
			'Mar 7, 2025, 09:05 PM',
			'Mar 7, 2025, 12:05 AM',
			'1.3 KB',
			'1.3M',
			'999.9K'
		]);
	});
});
