#!/usr/bin/env node
// How a 10 MB engine answer lands in the window: the longest gap between two
// frames while the page takes it in, and the web process's memory across
// repeated loads. Figures, never pass/fail.
//
//   node bench/hostile-answer.js [--loads N] [--kind big|huge] [--route /memories --path /tools/browse]
//
// Without --route the answer is the engine status that the health monitor
// fetches every 10 s (what every page shares); with --route the page at that
// route is opened again for each load and --path is the engine path it reads.
// Runs the test build (out/korvane-test) under its own Xvfb, with the fake
// engine and cloud, in a network namespace of its own (the test build's cloud
// port is fixed), as the e2e suites do.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';

const SELF = fileURLToPath(import.meta.url);
const { values: args } = parseArgs({
	options: {
		loads: { type: 'string', default: '8' },
		kind: { type: 'string', default: 'big' },
		route: { type: 'string' },
		path: { type: 'string', default: '/tools/browse' },
		inside: { type: 'boolean', default: false }
	}
});

if (!process.env.VITEST && !args.inside) {
	// Into a network namespace of our own, where port 18780 is free.
	const root = process.getuid?.() === 0;
	const flags = root ? ['--net', '--fork', '--kill-child'] : ['-r', '--net', '--fork', '--kill-child'];
	const run = spawnSync('unshare', [...flags, 'sh', '-c', 'ip link set lo up && exec "$0" "$@"', process.execPath, SELF, ...process.argv.slice(2), '--inside'], {
		stdio: 'inherit'
	});
	process.exit(run.status ?? 1);
}

if (!process.env.VITEST) {
	// The e2e harness runs inside Vitest; this file is its one test.
	const { startVitest } = await import('vitest/node');
	process.env.KORVANE_BENCH_ARGS = JSON.stringify(args);
	const vitest = await startVitest(
		'test',
		[SELF],
		{ config: false, root: fileURLToPath(new URL('..', import.meta.url)), watch: false, reporters: ['default'] },
		{ test: { include: ['bench/hostile-answer.js'], pool: 'forks', testTimeout: 30 * 60 * 1000, hookTimeout: 120000 } }
	);
	await vitest?.close();
	process.exit(process.exitCode ?? 0);
}

Object.assign(args, JSON.parse(process.env.KORVANE_BENCH_ARGS ?? '{}'));
const { test } = await import('vitest');
const { createSuite, waitFor } = await import('../tests/e2e/harness/index.js');
const { By } = createRequire(import.meta.url)('selenium-webdriver');

const ACCOUNT = { email: 'bench@example.com', password: 'bench-password-1', display_name: 'Bench' };
const LOADS = Number(args.loads);

const h = createSuite('bench-hostile-answer', { cloud: { accounts: [ACCOUNT] }, engine: { seed: 'small' } });

function pssMb(pid) {
	try {
		const kb = Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
		return Math.round(kb / 102.4) / 10;
	} catch {
		return null;
	}
}

const webProcess = () => h.program.processes().find((p) => /WebKitWebProcess/.test(p.command))?.pid;

// Frame gaps, recorded in the page by a requestAnimationFrame loop; only the
// long ones are kept, with the count of all frames.
const startFrames = () =>
	h.page.evaluate(() => {
		const f = { frames: 0, long: [], last: performance.now(), on: true };
		window.__benchFrames = f;
		const tick = (t) => {
			const gap = t - f.last;
			f.frames++;
			if (gap > 34) f.long.push(Math.round(gap));
			f.last = t;
			if (f.on) requestAnimationFrame(tick);
		};
		requestAnimationFrame(tick);
		return true;
	});
const takeFrames = () =>
	h.page.evaluate(() => {
		const f = window.__benchFrames;
		const out = { frames: f.frames, long: f.long.slice(), max: Math.max(0, ...f.long) };
		f.frames = 0;
		f.long.length = 0;
		return out;
	});

async function signIn() {
	await h.page.waitFor(() => location.pathname === '/login', { timeout: 30000, message: 'the login page' });
	const driver = h.page.webdriver();
	await driver.findElement(By.id('login-email')).sendKeys(ACCOUNT.email);
	await driver.findElement(By.id('login-password')).sendKeys(ACCOUNT.password);
	await driver.findElement(By.css('form button[type="submit"]')).click();
	await h.page.waitFor(() => location.pathname === '/dashboard', { timeout: 30000, message: 'the dashboard' });
	await h.page.waitFor(() => [...document.querySelectorAll('aside p')].some((p) => p.textContent.includes('| Chain:')), {
		timeout: 30000,
		message: 'the engine row with its counts'
	});
}

const settled = (path, after) =>
	waitFor(() => h.engine.requests.some((r) => r.path === path && r.at > after && r.endedAt !== undefined), {
		timeout: 60000,
		interval: 50,
		message: `an answer to ${path}`
	});
// One more second, so that whatever the answer set off is drawn.
const drawn = () => h.page.evaluate(() => new Promise((resolve) => setTimeout(() => requestAnimationFrame(() => resolve(true)), 1000)));

test('a 10 MB answer in the window', async () => {
try {
	await h.start();
	await signIn();
	const web = webProcess();
	await startFrames();
	await drawn();
	await takeFrames();
	// What the window does with nothing to take in.
	await h.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 3000)));
	const idle = await takeFrames();
	console.log(`kind ${args.kind}, ${args.route ? `route ${args.route} reading ${args.path}` : 'the engine status of the health monitor'}`);
	console.log(`idle 3 s: ${idle.frames} frames, longest gap ${idle.max} ms; web process ${pssMb(web)} MB PSS`);

	const path = args.route ? args.path : '/tools/status';
	await h.engine.set({ answers: { [path]: args.kind } });
	const sample = await (await fetch(`${h.engine.url}${path}`, { method: args.route ? 'POST' : 'GET', body: args.route ? '{}' : undefined })).text();
	console.log(`answer: ${(sample.length / 1048576).toFixed(1)} MB`);
	console.log('load  frames  longest_gap_ms  gaps_over_34ms  web_pss_mb');
	for (let i = 1; i <= LOADS; i++) {
		const after = Date.now();
		if (args.route) {
			await h.page.evaluate(() => window.__korvaneNavigate('/support'));
			await h.page.waitFor((r) => location.pathname === '/support', { args: [args.route] });
			await h.page.evaluate((r) => window.__korvaneNavigate(r), args.route);
		}
		await settled(path, after);
		await drawn();
		const f = await takeFrames();
		console.log(`${String(i).padStart(4)}  ${String(f.frames).padStart(6)}  ${String(f.max).padStart(14)}  ${String(f.long.length).padStart(14)}  ${String(pssMb(web)).padStart(10)}`);
	}
	h.engine.reset();
	await settled('/tools/status', Date.now());
	await drawn();
	console.log(`after good answers again: web process ${pssMb(web)} MB PSS`);
} finally {
	await h.stop();
}
});
