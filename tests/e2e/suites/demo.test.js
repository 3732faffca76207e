// `make run` as a new user meets it: scripts/demo.sh started from a terminal
// with no session bus, on a display of its own. It prints the demo sign-in,
// closing its window (or Ctrl-C) ends every process it started, and the
// second start comes back signed in without any typing.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { REPO_ROOT, decodePng, useE2E, waitFor } from '../harness/index.js';

const h = useE2E('demo', { cloud: false, engine: false, launch: false });

const PROGRAM = path.join(REPO_ROOT, 'out/korvane');
// Started from a terminal, the demo is slower to come up than the test build.
const START_MS = 180_000;

// The demo writes its HOME and logs under the build tree it is given; the
// suite gives it one of its own, holding only the program.
let tree;
let demoHome;
// Every process the demo starts inherits this, whatever it does with its parent.
const MARK = `KORVANE_DEMO_TEST=${randomBytes(6).toString('hex')}`;

beforeAll(() => {
	tree = path.join(h.artifacts, 'tree');
	mkdirSync(tree, { recursive: true });
	if (!existsSync(PROGRAM)) throw new Error(`${PROGRAM} is missing; build it with make build`);
	symlinkSync(PROGRAM, path.join(tree, 'korvane'));
	demoHome = path.join(tree, 'demo-home');
});

// --- the processes ----------------------------------------------------------------

/** Live processes that carry the mark: everything the demo started, by name. */
function demoProcesses() {
	const found = [];
	for (const name of readdirSync('/proc')) {
		if (!/^\d+$/.test(name)) continue;
		try {
			if (!readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(MARK)) continue;
			const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
			const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
			if (state === 'Z' || state === 'X') continue;
			// By the program's file name: the program names its main thread, which renames the process.
			const program = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0')[0];
			found.push({ pid: Number(name), name: path.basename(program) || stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
		} catch {
			// gone meanwhile, or not ours to read
		}
	}
	return found;
}

/** The process group of a process, from /proc (the field after its state and parent). */
const processGroup = (pid) => Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[2]);

let demo = null;

/** Runs scripts/demo.sh as a terminal would: its own process group, a desktop session without a bus. */
function startDemo() {
	const env = { ...h.env, [MARK.split('=')[0]]: MARK.split('=')[1] };
	// No session bus and no settings that keep accessibility away: as on a fresh machine's console.
	for (const name of ['DBUS_SESSION_BUS_ADDRESS', 'NO_AT_BRIDGE', 'GTK_A11Y', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) {
		delete env[name];
	}
	const child = spawn('sh', [path.join(REPO_ROOT, 'scripts/demo.sh'), path.relative(REPO_ROOT, tree)], {
		cwd: REPO_ROOT,
		env,
		detached: true,
		stdio: ['ignore', 'pipe', 'pipe']
	});
	const run = { child, output: '', status: null };
	child.stdout.on('data', (data) => (run.output += data));
	child.stderr.on('data', (data) => (run.output += data));
	run.ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve((run.status = code ?? 128 + (signal === 'SIGTERM' ? 15 : 2)))));
	demo = run;
	return run;
}

async function waitForEnd(run, how) {
	await waitFor(() => run.status !== null, { timeout: 30_000, message: `the demo to end after ${how}\n${run.output}` });
	return run.status;
}

afterAll(async () => {
	// A failed test may leave the demo running: end it and all it started.
	if (demo && demo.status === null) {
		try {
			process.kill(-demo.child.pid, 'SIGTERM');
		} catch {
			// already gone
		}
		await waitFor(() => demo.status !== null, { timeout: 20_000, message: 'the demo to end' }).catch(() => {});
	}
	for (const { pid } of demoProcesses()) {
		try {
			process.kill(pid, 'SIGKILL');
		} catch {
			// already gone
		}
	}
});

// --- the window on screen ---------------------------------------------------------

const windowId = () =>
	waitFor(
		async () => {
			// The tray icon's window carries the title too; the main window is the large one.
			const found = [];
			for (const id of await h.x.search({ name: '^KORVANE$' })) if ((await h.x.geometry(id)).width >= 960) found.push(id);
			return found.length === 1 ? found[0] : null;
		},
		{ timeout: START_MS, message: `the demo window; the demo said:\n${demo?.output}\nits processes: ${JSON.stringify(demoProcesses())}` }
	);

async function capture(id, label) {
	const file = path.join(h.artifacts, `${label}.png`);
	await h.x.run('import', ['-display', h.display, '-window', String(id), `PNG24:${file}`], { timeout: 20_000 });
	const image = decodePng(readFileSync(file));
	const at = (x, y) => {
		const o = (y * image.width + x) * image.channels;
		return [image.pixels[o], image.pixels[o + 1], image.pixels[o + 2]];
	};
	return { ...image, at };
}

const hex = (value) => [1, 3, 5].map((i) => parseInt(value.slice(i, i + 2), 16));
const near = (pixel, colour) => pixel.every((c, i) => Math.abs(c - hex(colour)[i]) <= 2);

/** The signed-in frame: the sidebar (slate-900) with its slate-800 right border down the window. */
function showsDashboard(shot) {
	for (let y = 60; y < shot.height - 60; y += 20) if (!near(shot.at(259, y), '#1a1d2e')) return false;
	return near(shot.at(130, shot.height - 10), '#0f1117');
}

/** The login page: the chosen "Login" tab is a filled block of slate-700; no other page start has one. */
function showsLogin(shot) {
	let inside = 0;
	for (let y = 0; y + 10 < shot.height; y += 2) {
		for (let x = 0; x + 10 < shot.width; x += 2) {
			if (near(shot.at(x, y), '#252a3a') && near(shot.at(x + 10, y), '#252a3a') && near(shot.at(x, y + 10), '#252a3a')) inside += 1;
		}
	}
	return inside > 500 && !showsDashboard(shot);
}

async function waitForScreen(id, label, shows) {
	let n = 0;
	await waitFor(async () => shows(await capture(id, `${label}-${n++ % 2}`)), { timeout: START_MS, interval: 500, message: `the ${label}` });
}

// --- the tests --------------------------------------------------------------------

test('prints the sign-in, brings its own session bus, and closing the window ends everything it started', async () => {
	const run = startDemo();
	await waitFor(() => run.output.split('\n').includes('Sign in with demo@korvane.local / korvane-demo'), {
		timeout: START_MS,
		message: 'the sign-in line'
	});
	expect(run.output).not.toMatch(/demo_email|\{"/);

	const id = await windowId();
	await waitForScreen(id, 'login page', showsLogin);
	// The program and its own bus are among the marked processes: the check below can see them.
	const names = demoProcesses().map((p) => p.name);
	expect(names).toEqual(expect.arrayContaining(['korvane', 'node', 'dbus-daemon']));
	expect(names).not.toContain('dbus-launch');

	// Sign in as the printed line says, by keyboard: the two tabs, then the e-mail field.
	const { x, y } = await h.x.geometry(id);
	await h.x.click(x + 20, y + 20);
	await h.x.key('Tab', 'Tab', 'Tab');
	await h.x.run('xdotool', ['type', '--delay', '30', 'demo@korvane.local']);
	await h.x.key('Tab');
	await h.x.run('xdotool', ['type', '--delay', '30', 'korvane-demo']);
	await h.x.key('Return');
	await waitForScreen(id, 'dashboard', showsDashboard);
	const state = JSON.parse(readFileSync(path.join(demoHome, 'demo-cloud.json'), 'utf8'));
	expect(state.sessions.filter((s) => s.live)).toHaveLength(1);

	await h.x.closeWindow(id);
	expect(await waitForEnd(run, 'closing the window')).toBe(0);
	expect(demoProcesses()).toEqual([]);
}, 480_000);

test('the second start comes back to the dashboard without typing, and Ctrl-C ends everything it started', async () => {
	const run = startDemo();
	const id = await windowId();
	await waitForScreen(id, 'dashboard again', showsDashboard);
	expect(demoProcesses().length).toBeGreaterThan(3);

	// The terminal's Ctrl-C reaches the demo's own group alone: the program, its
	// bus and its web processes are outside it and are ended by the script.
	const outside = demoProcesses().filter((p) => /^(korvane|dbus-run-session|dbus-daemon|WebKit\w+Process)$/.test(p.name));
	expect(outside.map((p) => p.name)).toEqual(expect.arrayContaining(['korvane', 'dbus-daemon', 'WebKitWebProcess']));
	for (const p of outside) expect({ ...p, group: processGroup(p.pid) }).not.toMatchObject({ group: run.child.pid });

	// Ctrl-C in the terminal: SIGINT to the whole foreground group.
	process.kill(-run.child.pid, 'SIGINT');
	await waitForEnd(run, 'Ctrl-C');
	expect(demoProcesses()).toEqual([]);
	// A normal run: nothing the demo or the program printed reads like a fault
	// (the bus's own notes, such as root's fd limit, go to a log of their own).
	expect(run.output).not.toMatch(/crashed|killed by signal|error|failed/i);
}, 480_000);
