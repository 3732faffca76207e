#!/usr/bin/env node
// Runs the end-to-end suites, each in a Vitest process of its own. The test
// build talks to its fake cloud on a fixed port, so every suite gets a network
// namespace of its own (and a PID namespace, so that nothing it started can
// outlive it); several run side by side. Where namespaces are not available the
// suites run one after another in the normal namespace.
//
//   node tests/e2e/run.js [--jobs N] [--serial] [--no-netns] [--keep] [--timeout MINUTES] [suite ...]
//
// A suite is a file name under tests/e2e/suites without ".test.js" (foundation)
// or a path. Exit status: 0 when every suite passed and nothing was left running.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createWriteStream, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '../..');
const SUITES = path.join(HERE, 'suites');
const VITEST = path.join(ROOT, 'node_modules/vitest/vitest.mjs');
const CONFIG = path.join(HERE, 'vitest.config.js');
const ARTIFACTS = path.join(ROOT, 'out/e2e-artifacts');

function parseArgs(argv) {
	const options = { jobs: Number(process.env.KORVANE_E2E_JOBS || 3), netns: true, keep: false, timeoutMin: 20, suites: [] };
	for (let i = 0; i < argv.length; i++) {
		const arg = argv[i];
		if (arg === '--jobs' || arg === '-j') options.jobs = Number(argv[++i]);
		else if (arg.startsWith('--jobs=')) options.jobs = Number(arg.slice(7));
		else if (arg === '--serial') options.jobs = 1;
		else if (arg === '--no-netns') options.netns = false;
		else if (arg === '--keep') options.keep = true;
		else if (arg === '--timeout') options.timeoutMin = Number(argv[++i]);
		else if (arg === '--help' || arg === '-h') options.help = true;
		else if (arg.startsWith('-')) throw new Error(`unknown option ${arg}`);
		else options.suites.push(arg);
	}
	if (!Number.isInteger(options.jobs) || options.jobs < 1) throw new Error('--jobs needs a whole number of at least 1');
	if (!(options.timeoutMin > 0)) throw new Error('--timeout needs a number of minutes');
	return options;
}

function findSuites(wanted) {
	const all = readdirSync(SUITES)
		.filter((name) => name.endsWith('.test.js'))
		.sort()
		.map((name) => ({ name: name.replace(/\.test\.js$/, ''), file: path.join(SUITES, name) }));
	if (wanted.length === 0) return all;
	return wanted.map((want) => {
		const asPath = path.resolve(want);
		const found = all.find((s) => s.name === want || s.file === asPath || path.basename(s.file) === want);
		if (found) return found;
		if (existsSync(asPath)) return { name: path.basename(asPath).replace(/\.test\.js$/, ''), file: asPath };
		throw new Error(`no suite "${want}" (suites: ${all.map((s) => s.name).join(', ')})`);
	});
}

/** The unshare command line that gives a suite its own network and PID namespaces, or null. */
function namespacePrefix() {
	const root = process.getuid?.() === 0;
	const candidates = [
		[...(root ? [] : ['-r']), '--net', '--pid', '--fork', '--kill-child', '--mount-proc'],
		...(root ? [] : [['-r', '--net']]),
		...(root ? [['--net']] : [])
	];
	for (const flags of candidates) {
		const probe = spawnSync('unshare', [...flags, 'sh', '-c', 'ip link set lo up'], { stdio: 'ignore', timeout: 10000 });
		if (probe.status === 0) return { flags, pidNamespace: flags.includes('--pid') };
	}
	return null;
}

const running = new Set();

// Inside a PID namespace the pid in Xvfb's lock file means nothing to other
// suites, so the runner hands out display numbers that no one holds (from 300,
// clear of the numbers xvfb-run -a picks). Runners started side by side (from
// several checkouts) take separate ranges with KORVANE_E2E_DISPLAY_BASE.
const heldDisplays = new Set();
const DISPLAY_BASE = Number(process.env.KORVANE_E2E_DISPLAY_BASE || 300);
function takeDisplay() {
	for (let n = DISPLAY_BASE; n < 1000; n++) {
		if (heldDisplays.has(n) || existsSync(`/tmp/.X${n}-lock`) || existsSync(`/tmp/.X11-unix/X${n}`)) continue;
		heldDisplays.add(n);
		return n;
	}
	throw new Error(`no free X display number between ${DISPLAY_BASE} and 999`);
}
function releaseDisplay(n, since) {
	heldDisplays.delete(n);
	// The suite's namespace is gone, so an Xvfb it killed left these behind.
	for (const file of [`/tmp/.X${n}-lock`, `/tmp/.X11-unix/X${n}`]) {
		try {
			if (statSync(file).mtimeMs >= since - 1000) rmSync(file, { force: true });
		} catch {
			// not there
		}
	}
}

/** Processes that carry this run's marker in their environment. */
function markedProcesses(runId) {
	const found = [];
	for (const name of readdirSync('/proc')) {
		if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
		try {
			const env = readFileSync(`/proc/${name}/environ`, 'latin1');
			if (!env.split('\0').includes(`KORVANE_E2E_RUN=${runId}`)) continue;
			const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
			if (stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) === 'Z') continue;
			found.push({ pid: Number(name), command: readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').join(' ').trim() });
		} catch {
			// gone, or not ours to read
		}
	}
	return found;
}

function killMarked(runId) {
	const left = markedProcesses(runId);
	for (const { pid } of left) {
		try {
			process.kill(pid, 'SIGKILL');
		} catch {
			// gone
		}
	}
	return left;
}

function runSuite(suite, { prefix, runId, timeoutMs, keep, live, suites }) {
	return new Promise((resolve) => {
		mkdirSync(path.join(ARTIFACTS, suite.name), { recursive: true });
		const logFile = path.join(ARTIFACTS, `${suite.name}.run.log`);
		const log = createWriteStream(logFile);
		// The suite's HOME and other scratch files go here, so that even a suite
		// that was killed leaves nothing behind in /tmp.
		// (Short: sockets under the HOME's XDG_RUNTIME_DIR must fit in 108 bytes.)
		const scratch = path.join(tmpdir(), `korvane-e2e-${runId}`, String(suites.indexOf(suite) + 1));
		mkdirSync(scratch, { recursive: true });
		const env = {
			...process.env,
			TMPDIR: scratch,
			KORVANE_E2E_RUN: runId
		};
		// Output shown later, all at once, goes without colour codes; live output keeps them.
		if (live) env.FORCE_COLOR = process.env.FORCE_COLOR ?? '1';
		else {
			delete env.FORCE_COLOR;
			env.NO_COLOR = '1';
		}
		delete env.KORVANE_E2E_DISPLAY;
		if (keep) env.KORVANE_E2E_KEEP = '1';
		let display = null;
		let command;
		let args;
		if (prefix) {
			if (prefix.pidNamespace) {
				display = takeDisplay();
				env.KORVANE_E2E_DISPLAY = String(display);
			}
			env.KORVANE_E2E_NETNS = '1';
			command = 'unshare';
			args = [...prefix.flags, process.execPath, fileURLToPath(import.meta.url), '--ns-child', suite.file];
		} else {
			command = process.execPath;
			args = [VITEST, 'run', '--config', CONFIG, suite.file];
		}
		const started = Date.now();
		const child = spawn(command, args, { cwd: ROOT, env, stdio: ['ignore', 'pipe', 'pipe'], detached: !prefix });
		let output = '';
		const take = (chunk) => {
			log.write(chunk);
			if (live) process.stdout.write(chunk);
			else output += chunk;
		};
		child.stdout.on('data', take);
		child.stderr.on('data', take);
		let timedOut = false;
		const timer = setTimeout(() => {
			timedOut = true;
			take(`\n[e2e] suite ${suite.name} exceeded ${timeoutMs / 60000} min; killing it\n`);
			const kill = (signal) => {
				try {
					if (prefix) child.kill(signal);
					else process.kill(-child.pid, signal);
				} catch {
					// gone
				}
			};
			// A namespace goes down whole with its first process. Without one, the
			// harness gets a chance to end what it started before everything is killed.
			if (prefix) kill('SIGKILL');
			else {
				kill('SIGTERM');
				setTimeout(() => kill('SIGKILL'), 5000).unref();
			}
		}, timeoutMs);
		running.add(child);
		child.on('close', (code, signal) => {
			clearTimeout(timer);
			running.delete(child);
			if (display !== null) releaseDisplay(display, started);
			if (!keep) rmSync(scratch, { recursive: true, force: true });
			log.end();
			resolve({ suite, code, signal, timedOut, ms: Date.now() - started, output, logFile });
		});
	});
}

async function main() {
	let options;
	try {
		options = parseArgs(process.argv.slice(2));
	} catch (error) {
		console.error(`[e2e] ${error.message}`);
		process.exit(2);
	}
	if (options.help) {
		console.log(readFileSync(fileURLToPath(import.meta.url), 'utf8').split('\n').slice(1, 11).join('\n').replace(/^\/\/ ?/gm, ''));
		return;
	}
	let suites;
	try {
		suites = findSuites(options.suites);
	} catch (error) {
		console.error(`[e2e] ${error.message}`);
		process.exit(2);
	}
	if (suites.length === 0) {
		console.error('[e2e] no suites found under tests/e2e/suites');
		process.exit(2);
	}
	if (options.keep) options.netns = false;
	const prefix = options.netns ? namespacePrefix() : null;
	const jobs = prefix ? Math.min(options.jobs, suites.length) : 1;
	const runId = `${Date.now().toString(36)}-${randomBytes(3).toString('hex')}`;
	console.log(
		`[e2e] ${suites.length} suite(s); ${
			prefix ? `own namespaces (unshare ${prefix.flags.join(' ')}), ${jobs} at a time` : 'normal namespace, one at a time'
		}; run ${runId}`
	);
	if (options.netns && !prefix) console.log('[e2e] network namespaces are not available here, so suites run one after another');

	for (const signal of ['SIGINT', 'SIGTERM']) {
		process.on(signal, () => {
			const since = Date.now();
			console.error(`\n[e2e] ${signal}: stopping the suites`);
			queue.length = 0;
			// A namespace goes down whole when its first process is killed; without
			// one the suite's harness gets the signal and ends what it started.
			for (const child of running) {
				try {
					if (prefix) child.kill('SIGKILL');
					else process.kill(-child.pid, signal);
				} catch {
					// gone
				}
			}
			const stop = setInterval(() => {
				if (running.size === 0 || Date.now() - since > 8000) {
					clearInterval(stop);
					for (const child of running) child.kill('SIGKILL');
					killMarked(runId);
					process.exit(130);
				}
			}, 100);
		});
	}

	const queue = [...suites];
	const results = [];
	const live = jobs === 1;
	async function worker() {
		while (queue.length) {
			const suite = queue.shift();
			console.log(`[e2e] ▶ ${suite.name}`);
			const result = await runSuite(suite, { prefix, runId, timeoutMs: options.timeoutMin * 60000, keep: options.keep, live, suites });
			if (!prefix && !options.keep) {
				// Give a suite that is still shutting down (after a kill on timeout) a moment.
				const until = Date.now() + 6000;
				while (Date.now() < until && markedProcesses(runId).length) await new Promise((r) => setTimeout(r, 100));
				const left = killMarked(runId);
				if (left.length) result.leftovers = left;
			}
			results.push(result);
			if (!live) {
				console.log(`\n[e2e] ===== ${suite.name} =====`);
				process.stdout.write(result.output);
			}
			console.log(`[e2e] ${result.code === 0 ? '✓' : '✗'} ${suite.name} (${(result.ms / 1000).toFixed(1)} s)`);
		}
	}
	await Promise.all(Array.from({ length: jobs }, worker));

	const leftovers = options.keep ? [] : killMarked(runId);
	if (!options.keep) rmSync(path.join(tmpdir(), `korvane-e2e-${runId}`), { recursive: true, force: true });
	console.log('\n[e2e] summary');
	let failed = 0;
	for (const r of results.sort((a, b) => suites.indexOf(a.suite) - suites.indexOf(b.suite))) {
		const ok = r.code === 0 && !r.leftovers?.length;
		if (!ok) failed += 1;
		const why = r.timedOut ? 'timed out' : r.code === 0 ? (r.leftovers?.length ? 'left processes running' : 'passed') : `failed (exit ${r.code ?? r.signal})`;
		console.log(`  ${ok ? '✓' : '✗'} ${r.suite.name.padEnd(28)} ${why.padEnd(24)} ${(r.ms / 1000).toFixed(1).padStart(6)} s   ${path.relative(ROOT, r.logFile)}`);
		for (const p of r.leftovers ?? []) console.log(`      left running: ${p.pid} ${p.command}`);
	}
	if (leftovers.length) {
		failed += 1;
		console.log('  ✗ processes of this run were still running and have been killed:');
		for (const p of leftovers) console.log(`      ${p.pid} ${p.command}`);
	}
	console.log(failed ? `[e2e] ${failed} problem(s)` : '[e2e] all suites passed; nothing left running');
	process.exit(failed ? 1 : 0);
}

// ---- inside a namespace: become its init, bring up loopback, run Vitest ----
if (process.argv[2] === '--ns-child') {
	try {
		execFileSync('ip', ['link', 'set', 'lo', 'up'], { stdio: 'inherit' });
	} catch {
		console.error('[e2e] could not bring up loopback in the namespace');
		process.exit(2);
	}
	const child = spawn(process.execPath, [VITEST, 'run', '--config', CONFIG, ...process.argv.slice(3)], {
		stdio: 'inherit',
		cwd: ROOT
	});
	// As PID 1 of the namespace this process ignores signals it has no handler for.
	for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => child.kill(signal));
	child.on('exit', (code, signal) => process.exit(code ?? 128 + (signal === 'SIGKILL' ? 9 : 15)));
} else {
	await main();
}
