import { describe, expect, it } from 'vitest';
import { decodeUtf8 } from '$lib/shell/fs';
import { discoverDaemon, MAX_ENDPOINT_FILE_BYTES, parsePortText } from './discovery';

describe('parsePortText', () => {
	const cases: [string, number | null][] = [
		['19741', 19741],
		['19741\n', 19741],
		['  \t9742 \r\n', 9742],
		['+42', 42],
		['-5', -5],
		['12abc', 12],
		['12 34', 12],
		['0', 0],
		['', null],
		['   ', null],
		['abc', null],
		['+', null],
		['0x1F', 0],
		['\u00a019741\u2028', 19741]
	];
	it.each(cases)('%j gives %s', (text, port) => {
		expect(parsePortText(text)).toBe(port);
	});
});

type Files = Record<string, string | Uint8Array | Error>;

// Bindings over an in-memory home folder; an Error value makes that file's read fail.
function bindings(files: Files, calls: string[] = [], { existsFails = '' } = {}) {
	const encoder = new TextEncoder();
	return async () => ({
		BaseDirectory: { Home: 21 } as never,
		decodeUtf8,
		async exists(path: string, options: { baseDir?: number } = {}) {
			calls.push(`exists ${path} ${options.baseDir}`);
			if (path === existsFails) throw new Error('forbidden path');
			return path in files;
		},
		async readTextFile(path: string, options: { baseDir?: number } = {}) {
			calls.push(`read ${path} ${options.baseDir}`);
			const content = files[path];
			if (content === undefined) throw new Error('no such file');
			if (content instanceof Error) throw content;
			return typeof content === 'string' ? encoder.encode(content) : content;
		}
	});
}

const PORT = '.korvane/daemon_port';
const TOKEN = '.korvane/daemon_token';

describe('discoverDaemon', () => {
	const cases: [string, Files, object | null, object?][] = [
		['both files with line ends', { [PORT]: '19741\n', [TOKEN]: 'tok-abc\n' }, { port: 19741, token: 'tok-abc' }],
		['a port without a token file', { [PORT]: '9742' }, { port: 9742, token: null }],
		['an empty token file', { [PORT]: '9742', [TOKEN]: ' \n' }, { port: 9742, token: '' }],
		['a byte-order mark before the port', { [PORT]: new Uint8Array([0xef, 0xbb, 0xbf, 0x35, 0x35]) }, { port: 55, token: null }],
		['a negative port is still a port', { [PORT]: '-5' }, { port: -5, token: null }],
		['no files', {}, null],
		['an empty port file', { [PORT]: '', [TOKEN]: 'tok' }, null],
		['a port file holding 0', { [PORT]: '0\n', [TOKEN]: 'tok' }, null],
		['a port file without digits', { [PORT]: 'port=19741', [TOKEN]: 'tok' }, null],
		['a token file that cannot be read', { [PORT]: '19741', [TOKEN]: new Error('denied') }, null],
		['a port file that cannot be read', { [PORT]: new Error('denied'), [TOKEN]: 'tok' }, null],
		['a failing existence check of the token', { [PORT]: '19741', [TOKEN]: 'tok' }, null, { existsFails: TOKEN }]
	];
	it.each(cases)('%s', async (_name, files, expected, failures = {}) => {
		expect(await discoverDaemon(bindings(files, [], failures))).toEqual(expected);
	});

	// Files longer than a port or a token can be are not the engine's.
	const padded = (text: string, length: number, fill = ' ') => text + fill.repeat(length - text.length);
	const MAX = MAX_ENDPOINT_FILE_BYTES;
	const TOO_LARGE = new Error('failed to read file at path: .korvane/daemon_token with error: File too large (more than 1048576 bytes)');
	const sizes: [string, Files, object | null][] = [
		['a port file of the largest length read', { [PORT]: padded('19741', MAX), [TOKEN]: 'tok' }, { port: 19741, token: 'tok' }],
		['a port file one byte longer: no port', { [PORT]: padded('19741', MAX + 1), [TOKEN]: 'tok' }, null],
		['a port followed by NUL bytes past the length', { [PORT]: padded('19741', 64 * 1024, '\0'), [TOKEN]: 'tok' }, null],
		['a port file of multi-byte text past the length in bytes', { [PORT]: padded('19741 ', MAX / 2 + 10, 'é') }, null],
		['a token file of the largest length read', { [PORT]: '19741', [TOKEN]: padded('tok', MAX) }, { port: 19741, token: 'tok' }],
		['a token file one byte longer: no token, as without the file', { [PORT]: '19741', [TOKEN]: padded('tok', MAX + 1) }, { port: 19741, token: null }],
		['a token file the shell refuses as too large', { [PORT]: '19741', [TOKEN]: TOO_LARGE }, null]
	];
	it.each(sizes)('%s', async (_name, files, expected) => {
		expect(await discoverDaemon(bindings(files))).toEqual(expected);
	});

	it('reads both files under Home, each only once it is known to be there, whatever the port gave', async () => {
		const calls: string[] = [];
		await discoverDaemon(bindings({ [PORT]: 'none', [TOKEN]: 'tok' }, calls));
		expect([...calls].sort()).toEqual([`exists ${PORT} 21`, `exists ${TOKEN} 21`, `read ${PORT} 21`, `read ${TOKEN} 21`]);
		for (const file of [PORT, TOKEN]) expect(calls.indexOf(`exists ${file} 21`)).toBeLessThan(calls.indexOf(`read ${file} 21`));
	});

	it('yields nothing when the bindings do not load', async () => {
		expect(await discoverDaemon(() => Promise.reject(new Error('no bridge')))).toBeNull();
	});
});
