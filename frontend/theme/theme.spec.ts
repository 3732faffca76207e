import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname } from 'node:path';
import { compile } from 'tailwindcss';
import { describe, expect, it } from 'vitest';

// Compiles the theme the way the page build does and asks for utility classes,
// so a misspelt token or a colour outside the design shows up here.

const source = readFileSync(new URL('./app.css', import.meta.url), 'utf8');
const require = createRequire(import.meta.url);

const sheets = new Map<string, string>();
const loadStylesheet = async (id: string, base: string) => {
	const path = require.resolve(id === 'tailwindcss' ? 'tailwindcss/index.css' : id, { paths: [base] });
	if (!sheets.has(path)) sheets.set(path, readFileSync(path, 'utf8'));
	return { path, base: dirname(path), content: sheets.get(path)! };
};

// A compiler remembers every class it was asked for, so each check gets its own.
async function build(candidates: string[]): Promise<string> {
	const compiler = await compile(source, { base: dirname(new URL(import.meta.url).pathname), loadStylesheet });
	return compiler.build(candidates);
}

/** The value the theme gives a variable in the compiled style sheet, if any. */
function themeValue(css: string, name: string): string | undefined {
	return css.match(new RegExp(`${name}:\\s*([^;}]+)`))?.[1].trim();
}

describe('theme', () => {
	it('imports the web fonts first', async () => {
		const first = source.split('\n')[0];
		expect(first).toBe(
			"@import url('https://fonts.googleapis.com/css2?family=DM+Sans:ital,opsz,wght@0,9..40,100..1000;1,9..40,100..1000&family=JetBrains+Mono:wght@400;500;600&display=swap');"
		);
		expect((await build([])).replace(/^\/\*.*?\*\/\s*/s, '').startsWith("@import url('https://fonts.googleapis.com/css2?")).toBe(
			true
		);
	});

	const PALETTE: Record<string, string> = {
		'slate-200': '#e2e8f0',
		'slate-300': '#cbd5e1',
		'slate-400': '#94a3b8',
		'slate-500': '#4a5060',
		'slate-600': '#353a4a',
		'slate-700': '#252a3a',
		'slate-750': '#1f2335',
		'slate-800': '#1a1d2e',
		'slate-900': '#0f1117',
		'slate-950': '#0a0c14',
		'korvane-blue-400': '#6caae8',
		'korvane-blue-500': '#4a90d9',
		'korvane-blue-600': '#2e75b6',
		'korvane-green-400': '#5dc47d',
		'korvane-green-500': '#3da55d',
		'korvane-green-600': '#2d7d46',
		'korvane-red-400': '#e85d6d',
		'korvane-red-500': '#dc3545',
		'korvane-red-600': '#b22222',
		'korvane-purple-500': '#8b6fbf',
		'korvane-purple-600': '#6b4c9a',
		'korvane-orange-500': '#f59e0b',
		'korvane-orange-600': '#d97706',
		'gold-400': '#e0be7a',
		'gold-500': '#d4a853',
		'amber-400': '#fbbf24',
		'amber-500': '#f59e0b',
		'amber-600': '#d97706',
		'blue-400': '#60a5fa',
		'blue-500': '#3b82f6',
		'green-400': '#4ade80',
		'green-500': '#22c55e',
		'purple-400': '#c084fc',
		'purple-500': '#a855f7',
		'red-400': '#f87171',
		white: '#fff',
		black: '#000'
	};

	it.each(Object.entries(PALETTE))('has %s = %s', async (name, value) => {
		const css = await build([`bg-${name}`, `text-${name}/50`]);
		expect(themeValue(css, `--color-${name}`)).toBe(value);
		expect(css).toContain(`.bg-${name} {`);
	});

	it.each(['slate-100', 'slate-50', 'gray-500', 'zinc-800', 'korvane-purple-400', 'korvane-orange-400', 'gold-600', 'blue-600', 'red-500', 'emerald-500'])(
		'has no %s',
		async (name) => {
			expect(await build([`bg-${name}`])).not.toContain(`.bg-${name} {`);
		}
	);

	it('sets the fonts', async () => {
		const css = await build(['font-sans', 'font-mono']);
		expect(themeValue(css, '--font-sans')).toBe(`'DM Sans', 'Inter', system-ui, sans-serif`);
		expect(themeValue(css, '--font-mono')).toBe(`'JetBrains Mono', 'Fira Code', monospace`);
	});

	it('has the four breakpoints and no others', async () => {
		const css = await build(['sm:flex', 'md:flex', 'lg:flex', 'xl:flex', '2xl:flex']);
		for (const width of ['640px', '768px', '1024px', '1280px']) expect(css).toContain(`@media (width >= ${width})`);
		expect(css).not.toContain('.\\32 xl\\:flex');
		expect(css.match(/@media \(width >=/g)).toHaveLength(4);
	});

	it.each([
		['fade-in', 'fadeIn 0.2s ease-out'],
		['slide-in', 'slideIn 0.2s ease-out'],
		['pulse-soft', 'pulseSoft 2s ease-in-out infinite'],
		['pulse', 'pulse 2s cubic-bezier(0.4, 0, 0.6, 1) infinite'],
		['spin', 'spin 1s linear infinite']
	])('animates %s as %s', async (name, animation) => {
		const css = await build([`animate-${name}`]);
		expect(themeValue(css, `--animate-${name}`)).toBe(animation);
		expect(css).toContain(`@keyframes ${animation.split(' ')[0]}`);
	});

	it('declares the soft pulse paused outside the layers, for the pulse clock to move', async () => {
		const css = await build(['animate-pulse-soft', 'animate-spin']);
		// Rules at the top level of the sheet, where no layered rule can override them.
		let depth = 0;
		let start = 0;
		const topLevel: string[] = [];
		for (let i = 0; i < css.length; i++) {
			if (css[i] === '{') depth++;
			else if (css[i] === '}' && --depth === 0) {
				topLevel.push(css.slice(start, i + 1).trim());
				start = i + 1;
			} else if (depth === 0 && css[i] === ';') start = i + 1;
		}
		const paused = topLevel.filter((rule) => /animation-play-state:\s*paused/.test(rule));
		expect(paused).toEqual([expect.stringMatching(/^\.animate-pulse-soft \{/)]);
		expect(css).toMatch(/@layer utilities \{[^}]*\.animate-pulse-soft \{\s*animation: var\(--animate-pulse-soft\);/);
	});

	it('offers no other animations', async () => {
		expect(await build(['animate-bounce', 'animate-ping'])).not.toMatch(/\.animate-(bounce|ping)/);
	});

	it('defines the frame sizes and every component class', async () => {
		const css = await build([]);
		expect(themeValue(css, '--sidebar-width')).toBe('260px');
		expect(themeValue(css, '--header-height')).toBe('56px');
		for (const name of [
			'card',
			'card-hover',
			'input',
			'btn-primary',
			'btn-secondary',
			'btn-ghost',
			'btn-danger',
			'badge',
			'label',
			'switch'
		]) {
			expect(css).toMatch(new RegExp(`\\.korvane-${name}[ ,{:]`));
		}
	});

	it('lets utilities override the component classes', async () => {
		// The layer order declared up front decides the cascade, wherever the blocks stand.
		const css = await build(['p-1.5']);
		expect(css).toMatch(/^@layer theme, base, components, utilities;$/m);
		const components = css.slice(css.indexOf('@layer components {'));
		expect(components).toContain('.korvane-btn-ghost {');
	});
});
