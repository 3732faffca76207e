// `make run` as a new user meets it: scripts/demo.sh started from a terminal
// with no session bus, on a display of its own. It prints the demo sign-in,
// closing its window (or Ctrl-C) ends every process it started, and the
// second start comes back signed in without any typing.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { REPO_ROOT, decodePng, sleep, useE2E, waitFor } from '../harness/index.js';

const h = useE2E('demo', { cloud: false, engine: false, launch: false });

const PROGRAM = path.join(REPO_ROOT, 'out/korvane');
// Started from a terminal, the demo is slower to come up than the test build.
const START_MS = 180_000;

// The demo writes its HOME and logs under the build tree it is given; the
// suite gives it one of its own, holding only the program.
let tree;
let demoHome;
// Every process a demo run starts inherits this, whatever it does with its
// parent; each run has a value of its own.
const MARK_NAME = 'KORVANE_DEMO_TEST';
const SUITE_MARK = randomBytes(6).toString('hex');
let runCount = 0;

beforeAll(() => {
	tree = path.join(h.artifacts, 'tree');
	mkdirSync(tree, { recursive: true });
	if (!existsSync(PROGRAM)) throw new Error(`${PROGRAM} is missing; build it with make build`);
	symlinkSync(PROGRAM, path.join(tree, 'korvane'));
	demoHome = path.join(tree, 'demo-home');
});

// --- the processes ----------------------------------------------------------------

/** Live processes that carry a run's mark (by default the latest run's): everything that run started, by name. */
function demoProcesses(marked = (entry) => entry === `${MARK_NAME}=${demo?.mark}`) {
	const found = [];
	for (const name of readdirSync('/proc')) {
		if (!/^\d+$/.test(name)) continue;
		try {
			if (!readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').some(marked)) continue;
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
const runs = [];

/**
 * Runs scripts/demo.sh as a terminal would: its own process group, a desktop
 * session without a bus (unless env brings one), on the suite's tree (or another).
 */
function startDemo({ on = tree, env: extra = {} } = {}) {
	const mark = `${SUITE_MARK}.${++runCount}`;
	const env = { ...h.env, [MARK_NAME]: mark };
	// No session bus and no settings that keep accessibility away: as on a fresh machine's console.
	for (const name of ['DBUS_SESSION_BUS_ADDRESS', 'NO_AT_BRIDGE', 'GTK_A11Y', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) {
		delete env[name];
	}
	Object.assign(env, extra);
	const child = spawn('sh', [path.join(REPO_ROOT, 'scripts/demo.sh'), path.relative(REPO_ROOT, on)], {
		cwd: REPO_ROOT,
		env,
		detached: true,
		stdio: ['ignore', 'pipe', 'pipe']
	});
	const run = { child, mark, output: '', status: null, exit: null };
	child.stdout.on('data', (data) => (run.output += data));
	child.stderr.on('data', (data) => (run.output += data));
	run.ended = new Promise((resolve) =>
		child.on('exit', (code, signal) => {
			run.exit = { code, signal };
			resolve((run.status = code ?? 128 + (signal === 'SIGTERM' ? 15 : 2)));
		})
	);
	demo = run;
	runs.push(run);
	return run;
}

async function waitForEnd(run, how, { since = Date.now() } = {}) {
	await waitFor(() => run.status !== null, { timeout: 30_000 - (Date.now() - since), message: `the demo to end after ${how}\n${run.output}` });
	return run.status;
}

afterAll(async () => {
	// A failed test may leave a demo running: end it and all it started.
	const running = runs.filter((run) => run.status === null);
	for (const run of running) {
		try {
			process.kill(-run.child.pid, 'SIGTERM');
		} catch {
			// already gone
		}
	}
	await waitFor(() => running.every((run) => run.status !== null), { timeout: 30_000, message: 'the demos to end' }).catch(() => {});
	for (const { pid } of demoProcesses((entry) => entry.startsWith(`${MARK_NAME}=${SUITE_MARK}.`))) {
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

// --- a program that does not end ------------------------------------------------

// Stands in for a program whose loop is stuck: it notes each TERM and INT in its
// HOME and carries on, beside a helper that ignores TERM, as a web process
// might. Its pid is in $HOME/pid once both are in place.
const STUCK_PROGRAM = `#!/bin/sh
trap 'echo TERM >> "$HOME/signals"' TERM
trap 'echo INT >> "$HOME/signals"' INT
(trap '' TERM; exec sleep 3600) &
echo $$ > "$HOME/pid"
while :; do wait; sleep 0.1; done
`;

/** A session bus of the desktop's: a private dbus-daemon with its socket in the suite's HOME. */
async function startDesktopBus() {
	const socket = path.join(h.homeDir, '.runtime', `bus-${randomBytes(3).toString('hex')}`);
	const daemon = spawn('dbus-daemon', ['--session', '--nofork', `--address=unix:path=${socket}`, '--print-address=1'], {
		env: h.env,
		stdio: ['ignore', 'pipe', 'ignore']
	});
	let printed = '';
	daemon.stdout.on('data', (data) => (printed += data));
	const exited = new Promise((resolve) => daemon.on('exit', resolve));
	const address = await waitFor(() => printed.split('\n').find((line) => line.startsWith('unix:')), { message: 'the desktop bus' });
	return {
		address,
		async stop() {
			daemon.kill('SIGKILL');
			await exited;
		}
	};
}

// With the desktop's bus or one of the demo's own, Ctrl-C once or twice (1 s apart).
const STUCK_CASES = [true, false].flatMap((desktopBus) =>
	[1, 2].map((presses) => [desktopBus ? "the desktop's session bus" : 'a bus of its own', presses === 1 ? 'once' : 'twice', desktopBus, presses])
);

test.each(STUCK_CASES)('with %s and a program that ignores TERM and INT, Ctrl-C %s ends the demo within 30 s and leaves nothing', async (_bus, _how, desktopBus, presses) => {
	const on = path.join(h.artifacts, `stuck-${desktopBus ? 'desktop-bus' : 'own-bus'}-${presses}`);
	mkdirSync(on, { recursive: true });
	writeFileSync(path.join(on, 'korvane'), STUCK_PROGRAM, { mode: 0o755 });
	const home = path.join(on, 'demo-home');
	const bus = desktopBus ? await startDesktopBus() : null;
	try {
		const run = startDemo({ on, env: bus ? { DBUS_SESSION_BUS_ADDRESS: bus.address } : {} });
		const pid = await waitFor(() => existsSync(path.join(home, 'pid')) && Number(readFileSync(path.join(home, 'pid'), 'utf8')), {
			timeout: 60_000,
			message: `the stand-in to start; the demo said:\n${run.output}`
		});
		// The stand-in is among the run's processes, and the demo brought a bus only when the desktop has none.
		const started = demoProcesses();
		expect(started.map((p) => p.pid)).toContain(pid);
		expect(started.some((p) => p.name === 'dbus-run-session')).toBe(!desktopBus);

		// Ctrl-C in the terminal, and again 1 s later.
		const since = Date.now();
		process.kill(-run.child.pid, 'SIGINT');
		for (let n = 1; n < presses; n++) {
			await sleep(1000);
			process.kill(-run.child.pid, 'SIGINT');
		}
		await waitForEnd(run, `${presses} Ctrl-C`, { since });
		// Nothing it started is left, and the script ended itself, as for any Ctrl-C.
		expect(demoProcesses()).toEqual([]);
		expect(run.exit).toEqual({ code: 130, signal: null });
		// It asked the program to stop before it killed it; the terminal's Ctrl-C never reached the program.
		const signals = readFileSync(path.join(home, 'signals'), 'utf8').split('\n').filter(Boolean);
		expect(signals).toContain('TERM');
		expect(signals).not.toContain('INT');
	} finally {
		await bus?.stop();
	}
}, 120_000);
