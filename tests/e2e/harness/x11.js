// The X side of the program, seen the way a user's desktop sees it: windows,
// their geometry and size hints, the pointer and the keyboard (xdotool, xprop).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { waitFor } from './wait.js';

const execFileP = promisify(execFile);

export function createX11(display, baseEnv) {
	const env = { ...baseEnv, DISPLAY: display };

	async function run(command, args, { allowFailure = false, timeout = 10000 } = {}) {
		try {
			const { stdout } = await execFileP(command, args, { env, timeout });
			return stdout;
		} catch (error) {
			// xdotool search exits 1 when nothing matches.
			if (allowFailure) return error.stdout ?? '';
			throw new Error(`${command} ${args.join(' ')} failed: ${error.stderr || error.message}`);
		}
	}

	const ids = (text) => text.split('\n').map((line) => line.trim()).filter(Boolean).map(Number);

	const x = {
		display,
		env,
		run,

		/** Window ids matching an xdotool search; visible ones only unless told otherwise. */
		async search({ name, classname, className, onlyVisible = true, maxDepth } = {}) {
			const args = ['search'];
			if (onlyVisible) args.push('--onlyvisible');
			if (maxDepth !== undefined) args.push('--maxdepth', String(maxDepth));
			if (name !== undefined) args.push('--name', name);
			else if (classname !== undefined) args.push('--classname', classname);
			else if (className !== undefined) args.push('--class', className);
			return ids(await run('xdotool', args, { allowFailure: true }));
		},

		/** Absolute position and size of a window. */
		async geometry(id) {
			const out = await run('xdotool', ['getwindowgeometry', '--shell', String(id)]);
			const values = Object.fromEntries(out.split('\n').filter((l) => l.includes('=')).map((l) => l.split('=')));
			return { x: Number(values.X), y: Number(values.Y), width: Number(values.WIDTH), height: Number(values.HEIGHT) };
		},

		async title(id) {
			return (await run('xdotool', ['getwindowname', String(id)])).replace(/\n$/, '');
		},

		/** Raw xprop output for some properties of a window. */
		async props(id, ...names) {
			return run('xprop', ['-id', String(id), ...names]);
		},

		/** The minimum and maximum size from WM_NORMAL_HINTS, null where the program gives none. */
		async sizeHints(id) {
			const text = await x.props(id, 'WM_NORMAL_HINTS');
			const pick = (label) => {
				const match = text.match(new RegExp(`${label} size: (\\d+) by (\\d+)`));
				return match ? { width: Number(match[1]), height: Number(match[2]) } : null;
			};
			return { min: pick('minimum'), max: pick('maximum'), raw: text };
		},

		async exists(id) {
			try {
				await execFileP('xwininfo', ['-id', String(id)], { env, timeout: 5000 });
				return true;
			} catch {
				return false;
			}
		},

		async isViewable(id) {
			const out = await run('xwininfo', ['-id', String(id)], { allowFailure: true });
			return /Map State: IsViewable/.test(out);
		},

		/**
		 * Asks for a new size the way a window manager would pass it on, then waits
		 * until the size has settled (it may never reach what was asked for).
		 */
		async resize(id, width, height) {
			await run('xdotool', ['windowsize', String(id), String(width), String(height)]);
			let previous = null;
			let stable = 0;
			return waitFor(
				async () => {
					const now = await x.geometry(id);
					stable = previous && previous.width === now.width && previous.height === now.height ? stable + 1 : 0;
					previous = now;
					return stable >= 3 ? now : null;
				},
				{ timeout: 5000, interval: 100, message: `the size of window ${id} to settle` }
			);
		},

		// No --sync: it waits for the pointer to move and so hangs when it is there already.
		// XTEST events are handled in order, so the click still lands where the pointer went.
		async mouseMove(px, py) {
			await run('xdotool', ['mousemove', String(px), String(py)]);
		},

		/** Presses a button at an absolute position; repeat 2 makes a double click. */
		async click(px, py, { button = 1, repeat = 1, delayMs = 80 } = {}) {
			await x.mouseMove(px, py);
			await run('xdotool', ['click', '--repeat', String(repeat), '--delay', String(delayMs), String(button)]);
		},

		async key(...keys) {
			await run('xdotool', ['key', '--delay', '60', ...keys]);
		},

		/** Visible top-level windows whose _NET_WM_WINDOW_TYPE is the given one (e.g. POPUP_MENU). */
		async windowsOfType(type) {
			const found = [];
			for (const id of await x.search({ name: '', maxDepth: 1 })) {
				const out = await run('xprop', ['-id', String(id), '_NET_WM_WINDOW_TYPE'], { allowFailure: true });
				if (out.includes(`_NET_WM_WINDOW_TYPE_${type}`)) found.push(id);
			}
			return found;
		},

		/** A PNG of the whole screen (window, tray, menus), for the record. */
		async screenshot(file) {
			if (typeof file !== 'string' || !file.endsWith('.png')) throw new Error(`screenshot needs a .png file path, got ${file}`);
			await run('import', ['-display', display, '-window', 'root', file], { timeout: 20000 });
			return file;
		}
	};
	return x;
}
