// The framework's own services (app, path, event, image, resources, window,
// webview) through the real bridge of the running program.
import { deflateSync } from 'node:zlib';
import { describe, expect, test } from 'vitest';
import { useE2E, waitFor, WINDOW_TITLE } from '../harness/index.js';

const h = useE2E('builtins-core', { engine: { discovery: false }, cloud: false });

const ipc = (cmd, args = {}) => h.page.ipc(cmd, args);
const ok = (value) => ({ ok: true, value });

// A small RGBA PNG, so the decoder has something real to read.
function crc32(bytes) {
	let crc = ~0;
	for (const byte of bytes) {
		crc ^= byte;
		for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
	}
	return ~crc >>> 0;
}
function png(width, height, rgba) {
	const chunk = (type, body) => {
		const head = Buffer.alloc(8);
		head.writeUInt32BE(body.length, 0);
		head.write(type, 4, 'latin1');
		const crc = Buffer.alloc(4);
		crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])));
		return Buffer.concat([head, body, crc]);
	};
	const header = Buffer.alloc(13);
	header.writeUInt32BE(width, 0);
	header.writeUInt32BE(height, 4);
	header.set([8, 6, 0, 0, 0], 8);
	const rows = [];
	for (let y = 0; y < height; y++) rows.push(Buffer.from([0]), Buffer.from(rgba.subarray(y * width * 4, (y + 1) * width * 4)));
	return Buffer.concat([
		Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
		chunk('IHDR', header),
		chunk('IDAT', deflateSync(Buffer.concat(rows))),
		chunk('IEND', Buffer.alloc(0))
	]);
}
const PIXELS = Uint8Array.from([255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 6]);
const b64 = (bytes) => ({ $bytes: Buffer.from(bytes).toString('base64') });

describe('app', () => {
	test('names the application and keeps listeners', async () => {
		expect(await ipc('plugin:app|name')).toEqual(ok('KORVANE'));
		expect(await ipc('plugin:app|version')).toEqual(ok('1.0.0'));
		expect(await ipc('plugin:app|identifier')).toEqual(ok('ai.korvane.desktop'));
		expect(await ipc('plugin:app|bundle_type')).toEqual(ok(null));
		expect(await ipc('plugin:app|shell_version')).toEqual(ok('1.0.0'));
		const listener = await ipc('plugin:app|register_listener', { event: 'back-button' });
		expect(listener.ok).toBe(true);
		expect(await ipc('plugin:app|remove_listener', { event: 'back-button', id: listener.value })).toEqual(ok(null));
		expect((await ipc('plugin:app|remove_listener', { event: 'back-button', id: listener.value })).ok).toBe(false);
	});
});

describe('path', () => {
	test('resolves base directories in the HOME and joins paths', async () => {
		expect(await ipc('plugin:path|resolve_directory', { directory: 21, path: '.korvane/x.json' })).toEqual(
			ok(h.home.path('.korvane/x.json'))
		);
		expect(await ipc('plugin:path|resolve_directory', { directory: 14 })).toEqual(
			ok(h.home.path('.local/share/ai.korvane.desktop'))
		);
		expect(await ipc('plugin:path|join', { paths: ['/a', 'b/../c', 'd.txt'] })).toEqual(ok('/a/c/d.txt'));
		expect(await ipc('plugin:path|basename', { path: '/a/c/d.txt', ext: '.txt' })).toEqual(ok('d'));
		expect(await ipc('plugin:path|extname', { path: '/a/c/d.txt' })).toEqual(ok('txt'));
		expect((await ipc('plugin:path|resolve_directory', { directory: 999 })).error).toBe('unknown base directory: 999');
	});
});

describe('event', () => {
	test('an emitted event reaches the page handler until it unlistens', async () => {
		const listened = await h.page.execAsync(
			`const done = arguments[arguments.length - 1];
			 window.__e2eEvents = [];
			 const handler = window.__KORVANE_EVENTS__.register((event) => window.__e2eEvents.push(event));
			 window.__KORVANE__.invoke('plugin:event|listen', { event: 'e2e:ping', handler }).then(done, (e) => done(String(e)));`
		);
		expect(typeof listened).toBe('number');
		expect(await ipc('plugin:event|emit', { event: 'e2e:ping', payload: { n: 1, text: '"</script>' } })).toEqual(ok(null));
		expect(await ipc('plugin:event|emit_to', { target: 'main', event: 'e2e:ping', payload: 2 })).toEqual(ok(null));
		expect(await ipc('plugin:event|emit', { event: 'e2e:other', payload: 3 })).toEqual(ok(null));
		await h.page.waitFor(() => window.__e2eEvents.length >= 2);
		expect(await h.page.evaluate(() => window.__e2eEvents)).toEqual([
			{ event: 'e2e:ping', id: listened, payload: { n: 1, text: '"</script>' } },
			{ event: 'e2e:ping', id: listened, payload: 2 }
		]);

		expect(await ipc('plugin:event|unlisten', { event: 'e2e:ping', eventId: listened })).toEqual(ok(null));
		expect(await ipc('plugin:event|emit', { event: 'e2e:ping', payload: 4 })).toEqual(ok(null));
		// A marker event on a fresh listener shows that deliveries have caught up.
		await h.page.execAsync(
			`const done = arguments[arguments.length - 1];
			 const handler = window.__KORVANE_EVENTS__.register(() => { window.__e2eMarker = true; });
			 window.__KORVANE__.invoke('plugin:event|listen', { event: 'e2e:marker', handler }).then(done, done);`
		);
		await ipc('plugin:event|emit', { event: 'e2e:marker' });
		await h.page.waitFor(() => window.__e2eMarker === true);
		expect(await h.page.evaluate(() => window.__e2eEvents.length)).toBe(2);
		expect((await ipc('plugin:event|listen', { event: 'bad name', handler: 1 })).ok).toBe(false);
	});
});

describe('image and resources', () => {
	test('pictures from pixels, bytes and files, held by number until closed', async () => {
		const made = await ipc('plugin:image|new', { rgba: b64(PIXELS), width: 2, height: 2 });
		expect(made.ok).toBe(true);
		expect(await ipc('plugin:image|size', { rid: made.value })).toEqual(ok({ width: 2, height: 2 }));

		const decoded = await ipc('plugin:image|from_bytes', { bytes: b64(png(2, 2, PIXELS)) });
		expect(decoded.ok).toBe(true);
		expect(await ipc('plugin:image|rgba', { rid: decoded.value })).toEqual(ok(b64(PIXELS)));

		h.home.write('pictures/icon.png', png(2, 2, PIXELS));
		const loaded = await ipc('plugin:image|from_path', { path: h.home.path('pictures/icon.png') });
		expect(loaded.ok).toBe(true);
		expect(await ipc('plugin:image|rgba', { rid: loaded.value })).toEqual(ok(b64(PIXELS)));
		expect((await ipc('plugin:image|from_path', { path: 'pictures/icon.png' })).error).toBe(
			'expected an absolute path: pictures/icon.png'
		);
		expect((await ipc('plugin:image|from_bytes', { bytes: b64(Buffer.from('not a picture')) })).ok).toBe(false);

		expect(await ipc('plugin:resources|close', { rid: made.value })).toEqual(ok(null));
		expect(await ipc('plugin:image|size', { rid: made.value })).toEqual({
			ok: false,
			error: `no image with the id ${made.value}`
		});
	});
});

describe('window and webview', () => {
	test('the getters describe the real window', async () => {
		await h.window.id();
		const geometry = await h.window.geometry();
		expect(await ipc('plugin:window|title')).toEqual(ok(WINDOW_TITLE));
		expect(await ipc('plugin:window|inner_size')).toEqual(ok({ width: geometry.width, height: geometry.height }));
		expect(await ipc('plugin:window|inner_position')).toEqual(ok({ x: geometry.x, y: geometry.y }));
		expect(await ipc('plugin:window|scale_factor')).toEqual(ok(1));
		for (const [command, value] of [
			['is_visible', true],
			['is_resizable', true],
			['is_decorated', true],
			['is_closable', true],
			['is_maximizable', true],
			['is_minimizable', true],
			['is_minimized', false],
			['is_fullscreen', false],
			['is_always_on_top', false],
			['is_enabled', true]
		]) {
			expect(await ipc(`plugin:window|${command}`), command).toEqual(ok(value));
		}
		expect(['light', 'dark']).toContain((await ipc('plugin:window|theme')).value);

		const screen = { position: { x: 0, y: 0 }, size: { width: 1600, height: 1000 } };
		const monitors = await ipc('plugin:window|available_monitors');
		expect(monitors.ok).toBe(true);
		expect(monitors.value).toHaveLength(1);
		expect(monitors.value[0]).toMatchObject({ ...screen, scaleFactor: 1 });
		expect((await ipc('plugin:window|primary_monitor')).value).toMatchObject(screen);
		expect((await ipc('plugin:window|current_monitor')).value).toMatchObject(screen);
		expect((await ipc('plugin:window|monitor_from_point', { x: 10, y: 10 })).value).toMatchObject(screen);
		expect(await ipc('plugin:window|monitor_from_point', { x: 5000, y: 10 })).toEqual(ok(null));

		await h.x.mouseMove(123, 45);
		await waitFor(async () => {
			const cursor = await ipc('plugin:window|cursor_position');
			return cursor.ok && cursor.value.x === 123 && cursor.value.y === 45;
		}, { timeout: 5000, message: 'the cursor position to follow the pointer' });

		expect(await ipc('plugin:window|get_all_windows')).toEqual(ok(['main']));
		expect(await ipc('plugin:webview|get_all_webviews')).toEqual(ok([{ label: 'main', windowLabel: 'main' }]));
		expect(await ipc('plugin:webview|webview_size')).toEqual(ok({ width: geometry.width, height: geometry.height }));
		expect(await ipc('plugin:webview|webview_position')).toEqual(ok({ x: 0, y: 0 }));
		expect(await ipc('plugin:webview|internal_toggle_devtools')).toEqual({
			ok: false,
			error: 'the developer tools are not enabled for this web view'
		});
		expect(await ipc('plugin:window|title', { label: 'nope' })).toEqual({ ok: false, error: 'window not found: nope' });
	});

	test('setters and window management are refused', async () => {
		for (const command of ['close', 'set_title', 'hide', 'create']) {
			expect(await ipc(`plugin:window|${command}`, { value: 'x' })).toEqual({
				ok: false,
				error: `Command plugin:window|${command} not allowed by ACL`
			});
		}
		expect(await ipc('plugin:window|is_visible')).toEqual(ok(true));
		expect(await ipc('plugin:window|title')).toEqual(ok(WINDOW_TITLE));
	});
});
