import { existsSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { isNavActive, NAV_ITEMS } from './nav';

describe('NAV_ITEMS', () => {
	it('lists the pages in sidebar order', () => {
		expect(NAV_ITEMS.map(({ path, label }) => [path, label])).toEqual([
			['/dashboard', 'Dashboard'],
			['/memories', 'Memories'],
			['/audit', 'Audit Trail'],
			['/agents', 'Agents'],
			['/backup', 'Backup'],
			['/reports', 'Reports'],
			['/settings', 'Settings'],
			['/profile', 'Profile'],
			['/support', 'Support']
		]);
		expect(new Set(NAV_ITEMS.map((item) => item.icon)).size).toBe(NAV_ITEMS.length);
	});

	it('points every entry at a route of its own', () => {
		for (const { path } of NAV_ITEMS) {
			expect(existsSync(new URL(`../../routes${path}/+page.svelte`, import.meta.url)), path).toBe(true);
		}
	});
});

describe('isNavActive', () => {
	const active = (path: string) => NAV_ITEMS.filter((item) => isNavActive(item.path, path)).map((i) => i.label);

	it.each([
		['/dashboard', ['Dashboard']],
		['/memories', ['Memories']],
		['/memories/3f2a-77', ['Memories']],
		['/audit', ['Audit Trail']],
		['/support', ['Support']],
		['/', []],
		['/login', []],
		['/nowhere', []]
	])('%s lights %j', (path, labels) => {
		expect(active(path)).toEqual(labels);
	});
});
