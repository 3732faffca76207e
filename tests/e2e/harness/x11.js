// The X side of the program, seen the way a user's desktop sees it: windows,
// their geometry and size hints, the pointer and the keyboard (xdotool, xprop).
import { execFile } from 'node:child_process';
import { connect } from 'node:net';
import { promisify } from 'node:util';
import { waitFor } from './wait.js';

const execFileP = promisify(execFile);

const pad4 = (n) => (n + 3) & ~3;

/**
 * Asks a window to close the way a window manager's close button does: a
 * WM_DELETE_WINDOW client message. The displays have no window manager, and
 * xdotool has no command for it, so this speaks the X protocol itself (the
 * suites' Xvfb takes local connections without authorisation).
 */
async function sendDeleteWindow(display, window) {
	const socket = connect(`/tmp/.X11-unix/X${display.replace(/^:/, '').split('.')[0]}`);
	let buffered = Buffer.alloc(0);
	const waiters = [];
	const settle = () => {
		while (waiters.length && buffered.length >= waiters[0].size(buffered)) {
			const { size, resolve } = waiters.shift();
			const n = size(buffered);
			const chunk = buffered.subarray(0, n);
			buffered = buffered.subarray(n);
			resolve(chunk);
		}
	};
	const failures = [];
	socket.on('data', (data) => {
		buffered = Buffer.concat([buffered, data]);
		settle();
	});
	socket.on('error', (error) => failures.push(error));
	const read = (size) =>
		new Promise((resolve, reject) => {
			if (failures.length) return reject(failures[0]);
			waiters.push({ size: typeof size === 'number' ? () => size : size, resolve });
			socket.once('error', reject);
			settle();
		});
	try {
		await new Promise((resolve, reject) => {
			socket.once('connect', resolve);
			socket.once('error', reject);
		});
		// Connection set-up, little-endian, protocol 11.0, no authorisation.
		const setup = Buffer.alloc(12);
		setup.write('l', 0);
		setup.writeUInt16LE(11, 2);
		socket.write(setup);
		const reply = await read((b) => (b.length < 8 ? Infinity : 8 + b.readUInt16LE(6) * 4));
		if (reply[0] !== 1) throw new Error(`the X server at ${display} refused the connection`);

		const internAtom = async (name) => {
			const request = Buffer.alloc(8 + pad4(name.length));
			request.writeUInt8(16, 0); // InternAtom
			request.writeUInt16LE(request.length / 4, 2);
			request.writeUInt16LE(name.length, 4);
			request.write(name, 8, 'latin1');
			socket.write(request);
			const answer = await read(32);
			if (answer[0] !== 1) throw new Error(`InternAtom ${name} failed with X error ${answer[1]}`);
			return answer.readUInt32LE(8);
		};
		const protocols = await internAtom('WM_PROTOCOLS');
		const deleteWindow = await internAtom('WM_DELETE_WINDOW');

		const send = Buffer.alloc(44);
		send.writeUInt8(25, 0); // SendEvent, no propagation, empty event mask
		send.writeUInt16LE(11, 2);
		send.writeUInt32LE(window, 4);
		send.writeUInt8(33, 12); // ClientMessage, format 32
		send.writeUInt8(32, 13);
		send.writeUInt32LE(window, 16);
		send.writeUInt32LE(protocols, 20);
		send.writeUInt32LE(deleteWindow, 24);
		socket.write(send);
		// GetInputFocus answers only after everything before it was carried out;
		// an error for the SendEvent (a window that is gone) comes first.
		const sync = Buffer.alloc(4);
		sync.writeUInt8(43, 0);
		sync.writeUInt16LE(1, 2);
		socket.write(sync);
		const answer = await read(32);
		if (answer[0] === 0) throw new Error(`closing window ${window} failed with X error ${answer[1]}`);
	} finally {
		socket.destroy();
	}
}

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

		/** Asks a window to close, as its close button would (WM_DELETE_WINDOW). */
		async closeWindow(id) {
			await sendDeleteWindow(display, Number(id));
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
