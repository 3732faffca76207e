// Menus and tray icons the page makes through the framework's own services,
// met the way a user meets them: a tray icon on the XEmbed tray, its menu
// opened with the pointer and an item chosen by keyboard, the choice reaching
// the page as a DOM event.
import { describe, expect, test } from 'vitest';
import { createTray, useE2E, waitFor } from '../harness/index.js';

const h = useE2E('builtins-menu-tray', { engine: { discovery: false }, cloud: false });

const ipc = (cmd, args = {}) => h.page.ipc(cmd, args);

async function value(cmd, args) {
	const answer = await ipc(cmd, args);
	expect(answer, `${cmd} ${JSON.stringify(args)}`).toMatchObject({ ok: true });
	return answer.value;
}

async function listen() {
	await h.page.exec(() => {
		window.__heard = [];
		if (window.__listening) return;
		window.__listening = true;
		for (const name of ['korvane:menu', 'korvane:tray'])
			window.addEventListener(name, (event) => window.__heard.push({ name, detail: event.detail }));
	});
}
const heard = () => h.page.evaluate(() => window.__heard);

async function waitHeard(predicate, message) {
	return waitFor(async () => (await heard()).find(predicate) ?? null, { timeout: 5000, message });
}

// Keyboard order of the page tray's menu (the separator takes no key press).
const MENU = ['Hello', 'Wrap', 'Bye'];
const trayOf = (menu) => createTray(h.x, { classname: '^korvane-page-tray-e2e$', menu });

describe('a tray icon the page makes', () => {
	let menu;
	let tray;
	let pageTray;

	test('shows on the tray with its own class name, and its menu reaches the page', async () => {
		pageTray = trayOf(MENU);
		await listen();
		menu = await value('plugin:menu|new', {
			kind: 'Menu',
			options: {
				items: [
					{ id: 'hello', text: 'Hello' },
					{ id: 'wrap', text: 'Wrap', checked: false },
					{ item: 'Separator' },
					{ id: 'bye', text: 'Bye' }
				]
			}
		});
		const red = Buffer.alloc(16 * 16 * 4);
		for (let i = 0; i < red.length; i += 4) red.set([220, 30, 30, 255], i);
		tray = await value('plugin:tray|new', {
			options: { id: 'e2e', tooltip: 'Page tray', menu: [menu[0], 'Menu'], icon: { rgba: red.toString('base64'), width: 16, height: 16 } }
		});
		expect(tray[1]).toBe('e2e');
		expect(await value('plugin:tray|get_by_id', { id: 'e2e' })).toBe(tray[0]);

		const icon = await pageTray.icon();
		expect(icon.width).toBeGreaterThan(0);
		// The application's own icon is still there, apart from this one.
		const own = await h.x.search({ classname: '^korvane-tray$' });
		expect(own.length).toBeGreaterThan(0);
		expect(own).not.toContain(icon.id);

		await pageTray.choose('Hello');
		await waitHeard((e) => e.name === 'korvane:menu' && e.detail === 'hello', 'the menu choice to reach the page');
		const press = (await heard()).find((e) => e.name === 'korvane:tray');
		expect(press.detail).toEqual({ id: 'e2e', type: 'Click', button: 'Right' });
	});

	test('a check item is toggled by choosing it, and the menu shows changes made since', async () => {
		await pageTray.choose('Wrap');
		await waitHeard((e) => e.detail === 'wrap', 'the check item choice');
		const items = await value('plugin:menu|items', { rid: menu[0], kind: 'Menu' });
		const wrap = items.find(([, id]) => id === 'wrap');
		expect(await value('plugin:menu|is_checked', { rid: wrap[0] })).toBe(true);

		// A new first item: the third key press now lands on the old second.
		await value('plugin:menu|prepend', { rid: menu[0], items: [{ id: 'first', text: 'First' }] });
		const bye = items.find(([, id]) => id === 'bye');
		await value('plugin:menu|set_enabled', { rid: wrap[0], enabled: false });
		// Down skips the disabled item: First, Hello, Bye.
		const menuTray = trayOf(['First', 'Hello', 'Bye']);
		await menuTray.choose('Bye');
		await waitHeard((e) => e.detail === 'bye', 'the choice of the last item');
		expect(await value('plugin:menu|text', { rid: bye[0] })).toBe('Bye');
	});

	test('the left button opens the menu only while the page wants it', async () => {
		await value('plugin:tray|set_show_menu_on_left_click', { rid: tray[0], onLeft: false });
		await h.page.exec(() => (window.__heard = []));
		await pageTray.click(1);
		await waitHeard((e) => e.name === 'korvane:tray' && e.detail.button === 'Left', 'the left press');
		await new Promise((resolve) => setTimeout(resolve, 700));
		expect(await pageTray.openMenuWindow()).toBeNull();
	});

	test('hides, shows again, refuses bad input, and goes when removed', async () => {
		await value('plugin:tray|set_tooltip', { rid: tray[0], tooltip: 'Changed' });
		await value('plugin:tray|set_title', { rid: tray[0], title: 'Title' });
		await value('plugin:tray|set_visible', { rid: tray[0], visible: false });
		await waitFor(async () => !(await h.x.search({ classname: '^korvane-page-tray-e2e$' })).length, {
			timeout: 5000,
			message: 'the hidden icon to leave the tray'
		});
		await value('plugin:tray|set_visible', { rid: tray[0], visible: true });
		await pageTray.icon();

		expect(await ipc('plugin:tray|new', { options: { id: 'e2e' } })).toEqual({
			ok: false,
			error: 'a tray icon with the id e2e already exists'
		});
		expect(await ipc('plugin:tray|set_icon_as_template', { rid: tray[0], asTemplate: true })).toEqual({
			ok: false,
			error: 'tray|set_icon_as_template is not supported on this platform (it is macOS only)'
		});
		expect((await ipc('plugin:tray|set_visible', { rid: 424242, visible: true })).error).toBe(
			'no tray icon with the resource id 424242'
		);

		await value('plugin:tray|remove_by_id', { id: 'e2e' });
		await waitFor(async () => !(await h.x.search({ classname: '^korvane-page-tray-e2e$' })).length, {
			timeout: 5000,
			message: 'the removed icon to leave the tray'
		});
		expect(await value('plugin:tray|get_by_id', { id: 'e2e' })).toBeNull();
	});
});

describe('menus in the window', () => {
	test('a popup opens at a point of the page and its choice reaches the page', async () => {
		await listen();
		const menu = await value('plugin:menu|new', {
			kind: 'Menu',
			options: { items: [{ id: 'one', text: 'One' }, { item: 'Copy' }, { id: 'two', text: 'Two', accelerator: 'Ctrl+T' }] }
		});
		const before = new Set(await h.x.windowsOfType('POPUP_MENU'));
		await value('plugin:menu|popup', { rid: menu[0], at: { Logical: { x: 40, y: 50 } } });
		const popup = await waitFor(
			async () => (await h.x.windowsOfType('POPUP_MENU')).find((id) => !before.has(id)) ?? null,
			{ timeout: 5000, message: 'the popup menu' }
		);
		const where = await h.x.geometry(popup);
		const view = await h.window.geometry();
		expect(Math.abs(where.x - (view.x + 40))).toBeLessThan(30);
		await h.x.key('Down', 'Down', 'Down', 'Return');
		await waitHeard((e) => e.detail === 'two', 'the popup choice');
		// Copy acts on the page and is not the page's own event.
		expect((await heard()).map((e) => e.detail)).toEqual(['two']);
	});

	test('what makes no sense here says so, and what is not granted is refused', async () => {
		const menu = await value('plugin:menu|create_default');
		for (const command of ['set_as_app_menu', 'set_as_help_menu_for_nsapp', 'set_as_windows_menu_for_nsapp']) {
			const answer = await ipc(`plugin:menu|${command}`, { rid: menu[0] });
			expect(answer.ok).toBe(false);
			expect(answer.error).toContain('is not supported on this platform');
		}
		expect(await ipc('plugin:menu|destroy', { rid: menu[0] })).toEqual({
			ok: false,
			error: 'Command plugin:menu|destroy not allowed by ACL'
		});
		expect((await ipc('plugin:menu|new', { kind: 'MenuItem', options: { text: 'x', accelerator: 'Ctrl+Nope' } })).error).toBe(
			'invalid accelerator "Ctrl+Nope": unknown key Nope'
		);
	});

	test('a window menu bar goes over the page, which keeps working', async () => {
		const menu = await value('plugin:menu|create_default');
		const before = await h.page.evaluate(() => window.innerHeight);
		expect(await value('plugin:menu|set_as_window_menu', { rid: menu[0] })).toBeNull();
		// The bar takes the top of the window; the page below still answers.
		expect(await value('plugin:menu|text', { rid: (await value('plugin:menu|items', { rid: menu[0] }))[0][0] })).toBe('Edit');
		await waitFor(async () => {
			const height = await h.page.evaluate(() => window.innerHeight);
			return height > 0 && height < before;
		}, { timeout: 5000, message: 'the page to give the bar its room' });
	});
});
