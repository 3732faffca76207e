// The program's tray icon as trayer embeds it: found by its X class name, used
// with real pointer and key events so the program sees what a user would do.
import { waitFor } from './wait.js';

// Keyboard order of the menu; the separator takes no key press.
export const DEFAULT_MENU = ['Show KORVANE', 'Dashboard', 'Settings', 'Quit'];

export function createTray(x, { classname = 'korvane-tray', menu = DEFAULT_MENU } = {}) {
	async function icon({ timeout = 15000 } = {}) {
		return waitFor(
			async () => {
				for (const id of await x.search({ classname })) {
					const g = await x.geometry(id);
					if (g.width > 0 && g.height > 0 && g.x >= 0 && g.y >= 0) return { id, ...g };
				}
				return null;
			},
			{ timeout, message: `a visible tray icon of class name "${classname}"` }
		);
	}

	async function centre() {
		const found = await icon();
		return [found.x + Math.floor(found.width / 2), found.y + Math.floor(found.height / 2)];
	}

	const tray = {
		icon,
		/** The tray icon, or null when there is none right now. */
		async find() {
			for (const id of await x.search({ classname })) return { id, ...(await x.geometry(id)) };
			return null;
		},
		async click(button = 1) {
			const [px, py] = await centre();
			await x.click(px, py, { button });
		},
		async doubleClick(button = 1) {
			const [px, py] = await centre();
			await x.click(px, py, { button, repeat: 2, delayMs: 80 });
		},
		async openMenuWindow() {
			const [menuWindow] = await x.windowsOfType('POPUP_MENU');
			return menuWindow ?? null;
		},
		/** Presses a button on the icon and waits for its popup menu to be mapped. */
		async openMenu(button = 3) {
			const before = new Set(await x.windowsOfType('POPUP_MENU'));
			await tray.click(button);
			return waitFor(
				async () => (await x.windowsOfType('POPUP_MENU')).find((id) => !before.has(id)) ?? null,
				{ timeout: 5000, message: 'the tray menu to open' }
			);
		},
		/** Opens the menu and activates the item with this text, by keyboard as a user could. */
		async choose(label, { button = 3 } = {}) {
			const index = menu.indexOf(label);
			if (index < 0) throw new Error(`"${label}" is not one of the tray menu items ${JSON.stringify(menu)}`);
			const opened = await tray.openMenu(button);
			await x.key(...Array(index + 1).fill('Down'), 'Return');
			await waitFor(async () => !(await x.isViewable(opened)), { timeout: 5000, message: 'the tray menu to close' });
		}
	};
	return tray;
}
