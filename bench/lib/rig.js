// The bench's private desktop: X displays, throwaway HOMEs, the fake engine and
// cloud, and programs started under frame-watch so that their frames are seen
// from outside.
import { spawn } from 'node:child_process';
import { chmodSync, createWriteStream, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { startXvfb } from '../../tests/e2e/harness/display.js';
import { endFamily, familyOf, isAlive } from '../../tests/e2e/harness/processes.js';
import { startFakeCloud } from '../../tests/fixtures/cloud/server.js';
import { startFakeEngine } from '../../tests/fixtures/engine/server.js';

// The test and bench builds are configured with this cloud origin.
export const CLOUD_PORT = 18780;
export const BENCH_ACCOUNT = { email: 'bench@korvane.local', password: 'bench-password-1', display_name: 'Bench User', email_verified: true };

/** A HOME of its own, with the XDG folders inside it. */
export function makeHome(root, name) {
	const home = path.join(root, name);
	const xdg = {
		XDG_CONFIG_HOME: path.join(home, '.config'),
		XDG_DATA_HOME: path.join(home, '.local/share'),
		XDG_CACHE_HOME: path.join(home, '.cache'),
		XDG_STATE_HOME: path.join(home, '.local/state'),
		XDG_RUNTIME_DIR: path.join(home, '.runtime')
	};
	for (const dir of Object.values(xdg)) mkdirSync(dir, { recursive: true });
	chmodSync(xdg.XDG_RUNTIME_DIR, 0o700);
	mkdirSync(path.join(home, '.korvane'), { recursive: true });
	return { path: home, env: { HOME: home, ...xdg } };
}

/** The environment every program of the bench runs in: nothing of the caller's desktop. */
export function baseEnv() {
	return {
		PATH: process.env.PATH,
		LANG: 'C.UTF-8',
		...(process.env.TZ ? { TZ: process.env.TZ } : {}),
		DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
		NO_AT_BRIDGE: '1',
		GTK_A11Y: 'none',
		GDK_BACKEND: 'x11'
	};
}

export async function createRig({ displays, logDir }) {
	const scratch = mkdtempSync(path.join(tmpdir(), 'korvane-bench-'));
	const rig = { scratch, logDir, displays: [], cloud: null, engine: null };
	for (const number of displays) {
		const xvfb = await startXvfb({ display: String(number), env: baseEnv(), logFile: path.join(logDir, `xvfb-${number}.log`) });
		rig.displays.push(xvfb.display);
		(rig.xvfbs ??= []).push(xvfb);
	}
	rig.cloud = await startFakeCloud({ port: CLOUD_PORT, host: '127.0.0.1', accounts: [BENCH_ACCOUNT], expiresIn: 24 * 3600 });
	rig.engine = await startFakeEngine({ seed: 'demo' });

	/** A HOME whose .korvane points at the fake engine. */
	rig.home = (name) => {
		const home = makeHome(scratch, name);
		writeFileSync(path.join(home.path, '.korvane/daemon_port'), String(rig.engine.port));
		return home;
	};

	rig.stop = async () => {
		await rig.engine?.close();
		await rig.cloud?.close();
		for (const x of rig.xvfbs ?? []) await x.stop();
		rmSync(scratch, { recursive: true, force: true });
	};
	return rig;
}

/**
 * Starts a program under frame-watch on a display. Resolves once it runs, with
 * its pid, frames() (the frame-watch summary after watchMs) and stop().
 */
export async function launchWatched({ frameWatch, binary, args = [], display, home, watchMs = 8000, logFile, env = {} }) {
	const fullEnv = { ...baseEnv(), ...home.env, DISPLAY: display, ...env };
	const child = spawn(frameWatch, ['--watch-ms', String(watchMs), '--', binary, ...args], {
		env: fullEnv,
		stdio: ['ignore', 'pipe', logFile ? 'pipe' : 'ignore']
	});
	if (logFile) child.stderr.pipe(createWriteStream(logFile, { flags: 'a' }));
	const lines = createInterface({ input: child.stdout });
	const queue = [];
	const waiters = [];
	lines.on('line', (line) => {
		const value = JSON.parse(line);
		const waiter = waiters.shift();
		if (waiter) waiter(value);
		else queue.push(value);
	});
	const next = () =>
		new Promise((resolve, reject) => {
			if (queue.length) return resolve(queue.shift());
			waiters.push(resolve);
			child.once('exit', (code) => reject(new Error(`frame-watch ended (${code}) before it reported`)));
		});
	const { pid } = await next();
	const frames = next();
	frames.catch(() => {});
	return {
		pid,
		frames: () => frames,
		alive: () => isAlive(pid),
		family: () => familyOf(pid),
		async stop() {
			if (isAlive(child.pid)) child.kill('SIGTERM');
			await endFamily(pid, { graceMs: 3000 });
		}
	};
}

