// The tray icon and its menu as a user meets them on an XEmbed tray (trayer),
// and the shell's four own commands as the page reaches them over the bridge.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, test } from 'vitest';
import { CLOUD_PORT, PAGE_ORIGIN, decodePng, sleep, useE2E, waitFor } from '../harness/index.js';
import { glyphs, inkOf, likeness, textLines, textWords } from '../harness/ink.js';
import { startProcess, stopProcess } from '../harness/processes.js';

const ACCOUNT = { email: 'tray@example.com', password: 'tray-password-1', display_name: 'Tray Tester' };

const h = useE2E('tray', { cloud: { accounts: [ACCOUNT] } });

// --- the page -----------------------------------------------------------------

/** One message over the bridge, answered as { ok, value } or { ok: false, error }. */
async function send(message) {
	return h.page.evaluate(async (m) => {
		try {
			return { ok: true, value: await window.webkit.messageHandlers.ipc.postMessage(m) };
		} catch (error) {
			return { ok: false, error: error instanceof Error ? error.message : String(error) };
		}
	}, message);
}

const pathname = () => h.page.evaluate(() => location.pathname);

/**
 * Marks the document (a reload would drop the mark) and records every route the
 * client router pushes or replaces from now on.
 */
async function markDocument() {
	await h.page.evaluate(() => {
		window.__marker = 1;
		window.__routes = [];
		for (const name of ['pushState', 'replaceState']) {
			const original = history[name];
			history[name] = function (...args) {
				const result = original.apply(this, args);
				window.__routes.push(location.pathname);
				return result;
			};
		}
	});
}

const documentState = () =>
	h.page.evaluate(() => ({ marker: window.__marker ?? null, routes: window.__routes ?? null }));

async function waitForPath(expected, timeout = 10000) {
	return waitFor(async () => (await pathname()) === expected, { timeout, message: `the page's path to be ${expected}` });
}

async function waitForNavigationHook() {
	await h.page.waitFor(() => typeof window.__korvaneNavigate === 'function', { message: 'the page navigation hook' });
}

// --- the desktop -----------------------------------------------------------------

/** Top-level windows, topmost first (no window manager: they are the root's children). */
async function stacking() {
	const out = await h.x.run('xwininfo', ['-root', '-children']);
	return [...out.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => Number(m[1]));
}

async function isAbove(id, other) {
	const order = await stacking();
	return order.indexOf(id) >= 0 && order.indexOf(id) < order.indexOf(other);
}

async function focusedWindow() {
	return Number((await h.x.run('xdotool', ['getwindowfocus', '-f'], { allowFailure: true })).trim());
}

/** Another program's window over the main window's area, below the tray. */
async function coverWindow() {
	const before = new Set(await h.x.search({ classname: '^xmessage$' }));
	const proc = startProcess('cover window', 'xmessage', ['-geometry', '1200x800+200+100', 'a window over KORVANE'], {
		env: h.x.env
	});
	await proc.started;
	const id = await waitFor(async () => (await h.x.search({ classname: '^xmessage$' })).find((w) => !before.has(w)), {
		message: 'the covering window'
	});
	return { id, stop: () => stopProcess(proc) };
}

/**
 * Hides the window. Without a window manager WebDriver's minimise hides it
 * (GTK then has it as not shown), whereas an unmap from outside is what GTK
 * takes for iconification (see the minimised test).
 */
async function hideWindow(id) {
	await h.page.webdriver().manage().window().minimize();
	await waitFor(async () => !(await h.x.isViewable(id)), { message: 'the window to be hidden' });
	await h.page.waitFor(() => document.hidden, { message: 'the page to be hidden' });
}

async function expectShownInFront(id, cover) {
	await waitFor(async () => (await h.x.isViewable(id)) && (await isAbove(id, cover.id)), {
		message: 'the window to be shown above the covering window'
	});
	await waitFor(async () => (await focusedWindow()) === id, { message: 'the window to have the focus' });
	await h.page.waitFor(() => !document.hidden, { message: 'the page to be visible' });
}

/** A window's pixels as X has them. */
async function capture(id, label) {
	const file = path.join(h.artifacts, `${label}.png`);
	await h.x.run('import', ['-display', h.display, '-window', String(id), `PNG24:${file}`], { timeout: 20000 });
	return decodePng(readFileSync(file));
}

/** The ink of a window once it shows this many lines of text (a new window may not be drawn yet). */
async function textIn(id, label, count) {
	return waitFor(
		async () => {
			const ink = inkOf(await capture(id, label));
			const lines = textLines(ink);
			return lines.length === count ? { ink, lines } : null;
		},
		{ timeout: 5000, interval: 200, message: `${count} line(s) of text in the ${label} window` }
	);
}

/** Clicks the menu's n-th line of text (0: "Show KORVANE", 1: "Dashboard", ...). */
async function clickMenuLine(menuId, n) {
	const { ink, lines } = await textIn(menuId, 'menu', 4);
	const words = textWords(ink, lines[n]);
	const g = await h.x.geometry(menuId);
	await h.x.click(g.x + Math.floor((words[0][0] + words.at(-1)[1]) / 2), g.y + Math.floor((lines[n][0] + lines[n][1]) / 2));
}

// --- the suite ---------------------------------------------------------------

describe('own commands over the bridge', () => {
	test('answer from a fresh start, store what is sent and refuse bad arguments with the exact texts', async () => {
		expect(await send({ cmd: 'get_python_path', args: {} })).toEqual({ ok: true, value: 'python' });
		expect(await send({ cmd: 'get_sidecar_port', args: {} })).toEqual({ ok: true, value: 0 });

		expect(await send({ cmd: 'set_sidecar_port', args: { port: 65535, other: 'x' } })).toEqual({ ok: true, value: null });
		expect(await send({ cmd: 'get_sidecar_port', args: { port: 1 } })).toEqual({ ok: true, value: 65535 });

		const refused = (cause) => ({ ok: false, error: `invalid args \`port\` for command \`set_sidecar_port\`: ${cause}` });
		const badPorts = [
			[{ port: 65536 }, 'invalid value: integer `65536`, expected u16'],
			[{ port: -1 }, 'invalid value: integer `-1`, expected u16'],
			[{ port: 8080.5 }, 'invalid type: floating point `8080.5`, expected u16'],
			[{ port: '8080' }, 'invalid type: string "8080", expected u16'],
			[{ port: null }, 'invalid type: null, expected u16'],
			[{ port: true }, 'invalid type: boolean `true`, expected u16'],
			[{ port: [8080] }, 'invalid type: sequence, expected u16'],
			[{}, 'command set_sidecar_port missing required key port']
		];
		for (const [args, cause] of badPorts) {
			expect(await send({ cmd: 'set_sidecar_port', args }), JSON.stringify(args)).toEqual(refused(cause));
		}
		expect(await send({ cmd: 'set_sidecar_port', bytes: 'AQI=', headers: {} })).toEqual(
			refused('command set_sidecar_port expected a value for key port but the IPC call used a bytes payload')
		);
		expect(await send({ cmd: 'get_sidecar_port', args: {} })).toEqual({ ok: true, value: 65535 });

		expect(await send({ cmd: 'set_python_path', args: { path: 42 } })).toEqual({
			ok: false,
			error: 'invalid args `path` for command `set_python_path`: invalid type: integer `42`, expected a string'
		});
		expect(await send({ cmd: 'get_python_path', args: {} })).toEqual({ ok: true, value: 'python' });
		expect(await send({ cmd: 'set_python_path', args: { path: '' } })).toEqual({ ok: true, value: null });
		expect(await send({ cmd: 'get_python_path', args: {} })).toEqual({ ok: true, value: '' });
		expect(await send({ cmd: 'set_python_path', args: { path: '/opt/py thon/bin/python3 ü' } })).toEqual({ ok: true, value: null });
		expect(await send({ cmd: 'get_python_path', args: {} })).toEqual({ ok: true, value: '/opt/py thon/bin/python3 ü' });

		expect(await send({ cmd: 'Get_Sidecar_Port', args: {} })).toEqual({ ok: false, error: 'Command Get_Sidecar_Port not found' });
		// The permission set has no entry for them, and a service command without
		// one is refused: the own commands are simply not checked against it.
		expect(await send({ cmd: 'plugin:http|fetch', args: {} })).toEqual({
			ok: false,
			error: 'Command plugin:http|fetch not allowed by ACL'
		});
	});
});

describe('tray icon', () => {
	test('sits in the tray host under its own class name and shows its tooltip', async () => {
		const icon = await h.tray.icon();
		expect(await h.x.props(icon.id, 'WM_CLASS')).toContain('"korvane-tray", "korvane-tray"');
		const [panelId] = await h.x.search({ className: '^trayer$' });
		const panel = await h.x.geometry(panelId);
		expect(icon.x).toBeGreaterThanOrEqual(panel.x);
		expect(icon.y).toBeGreaterThanOrEqual(panel.y);
		expect(icon.x + icon.width).toBeLessThanOrEqual(panel.x + panel.width);
		expect(icon.y + icon.height).toBeLessThanOrEqual(panel.y + panel.height);

		await h.x.mouseMove(icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2));
		const tooltipId = await waitFor(async () => (await h.x.windowsOfType('TOOLTIP'))[0], { message: 'the tooltip' });
		expect(await h.x.props(tooltipId, 'WM_TRANSIENT_FOR')).toContain(`0x${icon.id.toString(16)}`);
		const { ink: tip, lines: tipLines } = await textIn(tooltipId, 'tooltip', 1);

		// No OCR here: the tooltip's first word is laid over "KORVANE" as the tray's
		// own menu draws it in the same font ("Show KORVANE"), then comes a dash
		// and two more words: "KORVANE - Memory Engine".
		const menuId = await h.tray.openMenu(3);
		const { ink: menu, lines: menuLines } = await textIn(menuId, 'menu', 4);
		await h.x.key('Escape');
		await waitFor(async () => !(await h.x.isViewable(menuId)), { message: 'the menu to close' });

		const tipLine = tipLines[0];
		const tipWords = textWords(tip, tipLine);
		expect(tipWords).toHaveLength(4);
		const showLine = menuLines[0];
		const showWords = textWords(menu, showLine);
		expect(showWords).toHaveLength(2);
		const korvane = glyphs(menu, showWords[1], showLine);
		expect(likeness(glyphs(tip, tipWords[0], tipLine), korvane)).toBeGreaterThan(0.85);
		const dash = glyphs(tip, tipWords[1], tipLine);
		expect(dash.length).toBeLessThanOrEqual(3);
		expect(dash[0].length * 4).toBeLessThan(korvane[0].length);
		for (const word of tipWords.slice(2)) expect(word[1] - word[0]).toBeGreaterThan(dash[0].length * 3);

		await h.x.mouseMove(10, 500);
	});

	test('a right press opens the menu, a left press only after a pause that leaves room for a double click', async () => {
		const menuId = await h.tray.openMenu(3);
		await h.x.key('Escape');
		await waitFor(async () => !(await h.x.isViewable(menuId)), { message: 'the menu to close' });

		const icon = await h.tray.icon();
		await h.x.mouseMove(icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2));
		const beforePress = Date.now();
		await h.x.run('xdotool', ['click', '1']);
		const openedBy = await waitFor(async () => (await h.x.isViewable(menuId)) && Date.now(), {
			interval: 20,
			message: 'the menu to open after a left press'
		});
		expect(openedBy - beforePress).toBeGreaterThanOrEqual(300);
		await h.x.key('Escape');
		await waitFor(async () => !(await h.x.isViewable(menuId)), { message: 'the menu to close' });
	});

	test('a double click brings a covered window to the front and shows a hidden one', async () => {
		const id = await h.window.id();
		const cover = await coverWindow();
		try {
			expect(await isAbove(cover.id, id)).toBe(true);
			await h.tray.doubleClick(1);
			await expectShownInFront(id, cover);
			// The menu that the first press would have opened stays shut.
			await sleep(500);
			expect(await h.tray.openMenuWindow()).toBeNull();

			await hideWindow(id);
			await h.x.run('xdotool', ['windowraise', String(cover.id)]);
			await h.tray.doubleClick(1);
			await expectShownInFront(id, cover);
			await sleep(500);
			expect(await h.tray.openMenuWindow()).toBeNull();

			// Two double clicks in a row are two double clicks, not a triple
			// click and a single press that opens the menu.
			await hideWindow(id);
			await h.x.run('xdotool', ['windowraise', String(cover.id)]);
			await h.tray.doubleClick(1);
			await h.tray.doubleClick(1);
			await expectShownInFront(id, cover);
			await sleep(500);
			expect(await h.tray.openMenuWindow()).toBeNull();
		} finally {
			await cover.stop();
		}
	});

	test('a minimised window stays minimised on a double click and on "Show KORVANE"', async () => {
		const id = await h.window.id();
		// With no window manager, GTK takes an unmap from outside for iconification.
		await h.x.run('xdotool', ['windowunmap', '--sync', String(id)]);
		try {
			await h.tray.doubleClick(1);
			await h.tray.choose('Show KORVANE');
			await sleep(1000);
			expect(await h.x.isViewable(id)).toBe(false);
		} finally {
			await h.x.run('xdotool', ['windowmap', '--sync', String(id)]);
		}
		await waitFor(() => h.x.isViewable(id), { message: 'the window to be mapped again' });
	});
});

describe('tray menu', () => {
	test('"Dashboard" while signed out shows the hidden window, and the gate then takes the page to /login', async () => {
		await waitForNavigationHook();
		await waitForPath('/login');
		const id = await h.window.id();
		await markDocument();
		const cover = await coverWindow();
		try {
			await hideWindow(id);
			await h.tray.choose('Dashboard');
			await expectShownInFront(id, cover);
		} finally {
			await cover.stop();
		}
		await h.page.waitFor(() => window.__routes?.includes('/dashboard'), { message: 'the route /dashboard' });
		await waitForPath('/login');
		const state = await documentState();
		expect(state.marker).toBe(1);
		expect(state.routes[0]).toBe('/dashboard');
		expect(state.routes.at(-1)).toBe('/login');
	});

	test('"Settings" and "Dashboard" change the route in the page without reloading it', async () => {
		const answer = await fetch(`http://127.0.0.1:${CLOUD_PORT}/auth/login`, {
			method: 'POST',
			headers: { 'content-type': 'application/json' },
			body: JSON.stringify({ email: ACCOUNT.email, password: ACCOUNT.password })
		}).then((r) => r.json());
		expect(answer.success).toBe(true);
		await h.page.evaluate((grant) => {
			localStorage.setItem('korvane_access_token', grant.access_token);
			localStorage.setItem('korvane_refresh_token', grant.refresh_token);
		}, answer.data);
		// "/" leads a signed-in user to the dashboard.
		await h.navigate(`${PAGE_ORIGIN}/`);
		await waitForNavigationHook();
		await waitForPath('/dashboard', 15000);
		const id = await h.window.id();
		await markDocument();

		const cover = await coverWindow();
		try {
			await hideWindow(id);
			await h.tray.choose('Settings');
			await expectShownInFront(id, cover);
			await waitForPath('/settings');
			expect(await documentState()).toMatchObject({ marker: 1, routes: ['/settings'] });

			// By the pointer this time, in a menu that a left press opened.
			await h.x.run('xdotool', ['windowraise', String(cover.id)]);
			const before = new Set(await h.x.windowsOfType('POPUP_MENU'));
			await h.tray.click(1);
			const menuId = await waitFor(async () => (await h.x.windowsOfType('POPUP_MENU')).find((w) => !before.has(w)), {
				message: 'the menu after a left press'
			});
			await clickMenuLine(menuId, 1);
			await expectShownInFront(id, cover);
			await waitForPath('/dashboard');
			expect(await documentState()).toMatchObject({ marker: 1, routes: ['/settings', '/dashboard'] });
		} finally {
			await cover.stop();
		}
	});

	test('"Quit" ends the program with status 0, and a new start has the commands back at their first values', async () => {
		expect(await send({ cmd: 'set_sidecar_port', args: { port: 8080 } })).toEqual({ ok: true, value: null });
		const program = h.program;
		await h.tray.choose('Quit');
		expect(await program.waitForExit()).toBe(0);
		await waitFor(async () => (await h.tray.find()) === null, { message: 'the tray icon to go' });

		await h.launch();
		expect(await send({ cmd: 'get_python_path', args: {} })).toEqual({ ok: true, value: 'python' });
		expect(await send({ cmd: 'get_sidecar_port', args: {} })).toEqual({ ok: true, value: 0 });
	});
});
