import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { APP_VERSION } from '$lib/version';
import { docsLink, engineVersionOf, inviteLink } from './support';

const SITE = 'https://maker.example';

describe('the invite link', () => {
	it.each([
		['a UUID: its first eight characters', { id: '0f8fad5b-d9cb-469f-a165-70867728950e' }, '0f8fad5b'],
		['a short id: all of it', { id: 'abc' }, 'abc'],
		['exactly eight characters', { id: '12345678' }, '12345678'],
		['no user', null, 'xxx'],
		['a user without an id', { email: 'ada@example.com' }, 'xxx'],
		['an empty id', { id: '' }, 'xxx'],
		['an id that is no text', { id: 12345678901 }, 'xxx']
	])('%s', (_, user, code) => {
		expect(inviteLink(SITE, user)).toBe(`${SITE}/invite/${code}`);
	});

	it('the documentation sits under the same site', () => {
		expect(docsLink(SITE)).toBe(`${SITE}/docs`);
	});
});

describe('the "Engine Version" row', () => {
	it.each([
		['no record yet: no row', null, null],
		['a record with a version', { engine_version: '2.4.1' }, '2.4.1'],
		['a record without one: an empty value', { memory: { working: 1 } }, ''],
		['a version that is no text: an empty value', { engine_version: 3 }, '']
	])('%s', (_, record, shown) => {
		expect(engineVersionOf(record)).toBe(shown);
	});
});

it("the page's version is the application's configured version", () => {
	const header = readFileSync('app-config/include/app_config/app_context.hpp', 'utf8');
	expect(header).toMatch(/kVersion = "([^"]+)"/);
	expect(APP_VERSION).toBe(header.match(/kVersion = "([^"]+)"/)?.[1]);
	expect(APP_VERSION).toBe('1.0.0');
});
