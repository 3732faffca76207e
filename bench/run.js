#!/usr/bin/env node
// make bench: what the program costs, beside the floor (our shell layer alone
// showing a tiny page), on this machine, with the fake engine and cloud. Prints
// one table and writes it to bench/results.md. Figures, never pass/fail.
//
//   node bench/run.js [--runs N] [--idle S] [--only start,idle,page,soak,serve,size] [--out FILE] [--log-dir DIR]
//                     [--visits N] [--soak-pages /dashboard,/memories,...] [--soak-polls SCRIPTS,FINDS]
//                     [--program P] [--test-program P] [--floor P] [--label TEXT]
//
// Each figure is the median of N runs (default 7) with min and max; the floor
// and the program take turns within each run, and every timing is also given
// as the ratio to the floor's first frame in the same run. The idle windows of
// the floor and of the program run side by side, on displays of their own.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { createRig, launchWatched, BENCH_ACCOUNT } from './lib/rig.js';
import { openSession, storeSession } from './lib/webdriver.js';
import { pssMiB, sample, usageBetween } from './lib/procs.js';
import { AUDIT_RECEIPTS, auditTrail, dashboardRefresh, memoriesSearch, NOT_BUILT, pageStart } from './lib/page.js';
import { machine, meets, paired, show, summary, table } from './lib/report.js';
import { grownTypes, soak, SOAK_PAGES } from './lib/soak.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '..');
const OUT = path.join(ROOT, 'out');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const log = (text) => process.stderr.write(`[bench] ${text}\n`);

const { values: opts } = parseArgs({
	options: {
		runs: { type: 'string', default: '7' },
		idle: { type: 'string', default: '60' },
		only: { type: 'string', default: 'start,idle,page,soak,serve,size' },
		visits: { type: 'string', default: '300' },
		'soak-pages': { type: 'string', default: '' },
		'soak-polls': { type: 'string', default: '' },
		out: { type: 'string', default: path.join(HERE, 'results.md') },
		'log-dir': { type: 'string', default: path.join(OUT, 'bench-logs') },
		program: { type: 'string', default: path.join(OUT, 'korvane') },
		'test-program': { type: 'string', default: path.join(OUT, 'korvane-test') },
		floor: { type: 'string', default: path.join(OUT, 'bench/korvane-bench-floor') },
		'floor-args': { type: 'string', default: '' },
		'frame-watch': { type: 'string', default: path.join(OUT, 'bench/frame-watch') },
		serve: { type: 'string', default: path.join(OUT, 'bench/korvane-bench-serve') },
		page: { type: 'string', default: path.join(ROOT, 'build') },
		label: { type: 'string', default: '' },
		'ns-child': { type: 'boolean', default: false },
		'no-netns': { type: 'boolean', default: false }
	}
});
const RUNS = Number(opts.runs);
const IDLE_S = Number(opts.idle);
const ONLY = new Set(opts.only.split(','));
const FLOOR_ARGS = opts['floor-args'] ? opts['floor-args'].split(' ') : [];
// Held windows after the dashboard has settled, and the two short ones after it.
const SETTLE_S = 10;
const SHORT_S = 20;
// After being covered or minimised WebKit spends 100–150 ms on the page once;
// the hidden windows measure what goes on after that.
const HIDDEN_SETTLE_S = 8;

// ---- outside: a network namespace of our own (the cloud's fixed port), then this again inside it ----

function freeDisplays(count) {
	const base = Number(process.env.KORVANE_BENCH_DISPLAY_BASE || 400);
	const found = [];
	for (let n = base; n < 1000 && found.length < count; n++) {
		if (existsSync(`/tmp/.X${n}-lock`) || existsSync(`/tmp/.X11-unix/X${n}`)) continue;
		found.push(n);
	}
	if (found.length < count) throw new Error(`no ${count} free X display numbers from ${base}`);
	return found;
}

function namespaceFlags() {
	const root = process.getuid?.() === 0;
	const candidates = [[...(root ? [] : ['-r']), '--net', '--pid', '--fork', '--kill-child', '--mount-proc'], ...(root ? [] : [['-r', '--net']])];
	for (const flags of candidates) {
		const probe = spawnSync('unshare', [...flags, 'sh', '-c', 'ip link set lo up'], { stdio: 'ignore', timeout: 10000 });
		if (probe.status === 0) return flags;
	}
	return null;
}

async function outside() {
	const needs = (...phases) => phases.some((p) => ONLY.has(p));
	for (const [what, file, needed] of [
		['the program', opts.program, needs('start', 'idle', 'size')],
		['the test program', opts['test-program'], needs('idle', 'page', 'soak')],
		['the floor', opts.floor, needs('start', 'idle', 'size')],
		['frame-watch', opts['frame-watch'], needs('start', 'idle')]
	]) {
		if (needed && !existsSync(file)) {
			console.error(`[bench] ${what} is missing: ${file} (make bench builds it)`);
			process.exit(2);
		}
	}
	const displays = freeDisplays(3);
	const started = Date.now();
	const flags = opts['no-netns'] ? null : namespaceFlags();
	const env = { ...process.env, KORVANE_BENCH_DISPLAYS: displays.join(',') };
	const args = [fileURLToPath(import.meta.url), ...process.argv.slice(2), '--ns-child'];
	let child;
	if (flags) {
		child = spawn('unshare', [...flags, 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh', process.execPath, ...args], { env, stdio: 'inherit' });
	} else {
		log('network namespaces are not available: the bench needs port 18780 free');
		child = spawn(process.execPath, args, { env, stdio: 'inherit' });
	}
	for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => child.kill('SIGKILL'));
	const code = await new Promise((resolve) => child.on('exit', (c, s) => resolve(c ?? (s ? 1 : 0))));
	// An Xvfb killed with its namespace leaves these behind.
	for (const n of displays) {
		for (const file of [`/tmp/.X${n}-lock`, `/tmp/.X11-unix/X${n}`]) {
			try {
				if (statSync(file).mtimeMs >= started - 1000) rmSync(file, { force: true });
			} catch {
				// not there
			}
		}
	}
	process.exit(code);
}

// ---- inside ----------------------------------------------------------------------

const results = {
	floorFirst: [],
	loginFirst: [],
	loginLoading: [],
	loginReady: [],
	floorPss10: [],
	loginPss10: [],
	dashFirst: [],
	dashReady: [],
	floorPss60: [],
	dashPss60: [],
	idle: { program: [], floor: [], floorPulse: [], programCovered: [], floorPulseCovered: [], programMinimised: [], floorPulseMinimised: [] },
	wake: { program: [], floor: [], floorPulse: [], programCovered: [], floorPulseCovered: [], programMinimised: [], floorPulseMinimised: [] },
	notes: []
};

async function cover(frameWatch, display) {
	const child = spawn(frameWatch, ['--cover'], { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'ignore'] });
	await new Promise((resolve) => child.stdout.once('data', resolve));
	return () => child.kill('SIGTERM');
}

function minimise(display) {
	const env = { ...process.env, DISPLAY: display };
	const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--maxdepth', '1', '--name', '.'], { env, encoding: 'utf8' })
		.split('\n')
		.filter(Boolean);
	// What a window manager does on iconify: the client sees its window unmapped
	// while it did not withdraw it, and GDK reports it minimised.
	for (const id of ids) execFileSync('xdotool', ['windowunmap', id], { env });
}

async function cpuOver(pids, seconds) {
	const before = pids.map((pid) => sample(pid));
	await sleep(seconds * 1000);
	return pids.map((pid, i) => usageBetween(before[i], sample(pid)));
}

function record(usages) {
	for (const [name, usage] of Object.entries(usages)) {
		results.idle[name].push(usage.cpuPercent);
		results.wake[name].push(usage.wakeupsPerSecond);
	}
}

const logOf = (rig, name) => path.join(rig.logDir, `${name}.log`);

async function startPhase(rig, homes, run) {
	const [displayA] = rig.displays;
	const fw = opts['frame-watch'];
	// The floor.
	let p = await launchWatched({ frameWatch: fw, binary: opts.floor, args: [...FLOOR_ARGS, 'plain'], display: displayA, home: homes.floor, watchMs: 6000, logFile: logOf(rig, 'floor') });
	let f = await p.frames();
	results.floorFirst[run] = f.first > 0 ? f.first : null;
	await sleep(Math.max(0, 10000 - 6000));
	results.floorPss10[run] = pssMiB(p.pid);
	await p.stop();
	// The program, signed out: the loading screen, then the login form.
	p = await launchWatched({ frameWatch: fw, binary: opts.program, display: displayA, home: homes.signedOut, watchMs: 8000, logFile: logOf(rig, 'signed-out') });
	f = await p.frames();
	results.loginFirst[run] = f.first > 0 ? f.first : null;
	const [, , w, h] = f.first_box;
	results.loginLoading[run] = f.first > 0 && w > 0 && w < 300 && h < 200;
	results.loginReady[run] = f.settled > 0 ? f.settled : null;
	await sleep(2000);
	results.loginPss10[run] = pssMiB(p.pid);
	await p.stop();
	log(`run ${run + 1}: floor ${results.floorFirst[run]?.toFixed(0)} ms, login first ${results.loginFirst[run]?.toFixed(0)} ms${results.loginLoading[run] ? ' (loading screen)' : ''}, ready ${results.loginReady[run]?.toFixed(0)} ms`);
}

async function idlePhase(rig, homes, run) {
	const [displayA, displayB, displayC] = rig.displays;
	const fw = opts['frame-watch'];
	// The two floors start first and are left to settle, so as not to disturb the program's start.
	const floor = await launchWatched({ frameWatch: fw, binary: opts.floor, args: [...FLOOR_ARGS, 'plain'], display: displayB, home: homes.floorIdle, watchMs: 3000, logFile: logOf(rig, 'floor-idle') });
	const floorPulse = await launchWatched({ frameWatch: fw, binary: opts.floor, args: [...FLOOR_ARGS, 'pulse'], display: displayC, home: homes.floorPulse, watchMs: 3000, logFile: logOf(rig, 'floor-pulse') });
	await Promise.all([floor.frames(), floorPulse.frames()]);
	const statusBefore = rig.engine.requests.filter((r) => r.path === '/tools/status').length;
	const program = await launchWatched({ frameWatch: fw, binary: opts.program, display: displayA, home: homes.signedIn, watchMs: 8000, logFile: logOf(rig, 'signed-in') });
	try {
		const f = await program.frames();
		const sawStatus = rig.engine.requests.filter((r) => r.path === '/tools/status').length > statusBefore;
		results.dashFirst[run] = f.first > 0 ? f.first : null;
		results.dashReady[run] = f.settled > 0 && sawStatus ? f.settled : null;
		if (!sawStatus) results.notes.push(`run ${run + 1}: the engine's status was never asked for; no dashboard figure`);
		await sleep((SETTLE_S - 8) * 1000);

		const shown = await cpuOver([program.pid, floor.pid, floorPulse.pid], IDLE_S);
		record({ program: shown[0], floor: shown[1], floorPulse: shown[2] });
		results.dashPss60[run] = pssMiB(program.pid);
		results.floorPss60[run] = pssMiB(floor.pid);

		const uncover = [await cover(fw, displayA), await cover(fw, displayC)];
		await sleep(HIDDEN_SETTLE_S * 1000);
		const covered = await cpuOver([program.pid, floorPulse.pid], SHORT_S);
		record({ programCovered: covered[0], floorPulseCovered: covered[1] });
		for (const u of uncover) u();
		await sleep(1000);

		minimise(displayA);
		minimise(displayC);
		await sleep(HIDDEN_SETTLE_S * 1000);
		const minimised = await cpuOver([program.pid, floorPulse.pid], SHORT_S);
		record({ programMinimised: minimised[0], floorPulseMinimised: minimised[1] });
		log(
			`run ${run + 1}: dashboard ${results.dashReady[run]?.toFixed(0)} ms; idle program ${shown[0].cpuPercent.toFixed(2)} %, floor ${shown[1].cpuPercent.toFixed(2)} %, ` +
				`floor+CSS pulse ${shown[2].cpuPercent.toFixed(2)} %; covered ${covered[0].cpuPercent.toFixed(2)} %, minimised ${minimised[0].cpuPercent.toFixed(2)} %`
		);
		const parts = (usage) => Object.entries(usage.byProcess).map(([name, cpu]) => `${name} ${cpu.toFixed(2)}`).join(', ');
		log(`run ${run + 1}: by process, shown: ${parts(shown[0])}; covered: ${parts(covered[0])}; minimised: ${parts(minimised[0])}`);
	} finally {
		await Promise.all([program.stop(), floor.stop(), floorPulse.stop()]);
	}
}

// The program users run paints without compositing; the test build composites
// for WebDriver's snapshots, which the page and soak figures do not need.
// WebKit's own switch makes the test build paint as the program does.
const paintingSession = (rig, home, name) =>
	openSession({
		binary: opts['test-program'],
		display: rig.displays[0],
		home,
		logDir: rig.logDir,
		name,
		env: { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }
	});

async function pagePhase(rig, home) {
	const s = await paintingSession(rig, home, 'page');
	const out = {};
	try {
		await s.waitFor(() => location.pathname === '/dashboard', { timeout: 30000, message: 'the dashboard' });
		out.start = await pageStart(s);
		out.dashboard = await dashboardRefresh(s, rig.engine, RUNS).catch((e) => `failed: ${e.message}`);
		out.memories = await memoriesSearch(s, RUNS).catch((e) => `failed: ${e.message}`);
		await rig.engine.set({ sizes: { receipts: AUDIT_RECEIPTS } });
		try {
			out.audit = await auditTrail(s, RUNS).catch((e) => ({ chip: `failed: ${e.message}`, next: `failed: ${e.message}` }));
		} finally {
			await rig.engine.set({ sizes: { receipts: 240 } });
		}
	} finally {
		await s.stop();
	}
	return out;
}

async function soakPhase(rig, home) {
	const s = await paintingSession(rig, home, 'soak');
	try {
		const visits = Number(opts.visits);
		const readAt = [50, 100, 200, 300, 400].filter((n) => n < visits);
		// A part of the sidebar only, to tell which pages leave something behind.
		const only = opts['soak-pages'] ? opts['soak-pages'].split(',') : null;
		const pages = only ? SOAK_PAGES.filter(([p]) => only.includes(p)) : SOAK_PAGES;
		// What the visits' WebDriver calls cost alone: SCRIPTS,FINDS of them, no visits.
		const [scripts, finds] = opts['soak-polls'] ? opts['soak-polls'].split(',').map(Number) : [];
		const polls = opts['soak-polls'] ? { scripts, finds: finds ?? 0 } : null;
		return await soak(s, rig.engine, { visits, readAt: [...readAt, visits], pages, polls, logFile: path.join(rig.logDir, 'soak-webdriver.log'), log });
	} catch (error) {
		return { error: error.message };
	} finally {
		await s.stop();
	}
}

function servePhase() {
	if (!existsSync(opts.serve)) return { note: 'korvane-bench-serve is not built (Google Benchmark not installed)' };
	const text = execFileSync(
		opts.serve,
		['--benchmark_format=json', `--benchmark_repetitions=${Math.max(RUNS, 7)}`, '--benchmark_min_time=0.2', '--benchmark_report_aggregates_only=false'],
		{ encoding: 'utf8', maxBuffer: 16 << 20 }
	);
	const json = JSON.parse(text);
	const byName = {};
	for (const b of json.benchmarks.filter((x) => x.run_type === 'iteration')) {
		(byName[b.run_name] ??= { label: b.label, us: [] }).us.push(b.real_time * (b.time_unit === 'ns' ? 1e-3 : b.time_unit === 'ms' ? 1e3 : 1));
	}
	return { byName, sizes: JSON.parse(execFileSync(opts.serve, ['--sizes'], { encoding: 'utf8' })) };
}

function sizePhase() {
	const tmp = path.join(OUT, 'bench', 'stripped');
	mkdirSync(tmp, { recursive: true });
	const stripped = (file) => {
		const target = path.join(tmp, path.basename(file));
		execFileSync('strip', ['-o', target, file]);
		return statSync(target).size;
	};
	let raw = 0;
	let files = 0;
	const walk = (dir) => {
		for (const name of readdirSync(dir, { withFileTypes: true })) {
			const full = path.join(dir, name.name);
			if (name.isDirectory()) walk(full);
			else {
				raw += statSync(full).size;
				files += 1;
			}
		}
	};
	if (existsSync(opts.page)) walk(opts.page);
	return { program: stripped(opts.program), floor: stripped(opts.floor), pageRaw: raw, pageFiles: files };
}

const S = (list) => summary(list);
const MiB = 2 ** 20;

function render(info, page, soaked, serve, size) {
	const rows = [];
	const ratio = (a, b) => S(paired(a, b, (x, y) => x / y));
	const diff = (a, b) => S(paired(a, b, (x, y) => x - y));
	const ms = (list) => S(list.map((v) => (typeof v === 'number' ? v / 1000 : v)));
	const loadingRuns = results.loginLoading.filter(Boolean).length;

	if (ONLY.has('start')) {
		rows.push(['Cold start: first frame', show(ms(results.loginFirst), 's'), show(ms(results.floorFirst), 's'), show(ratio(results.loginFirst, results.floorFirst), '×'), '≤ 1.15 × floor', meets(ratio(results.loginFirst, results.floorFirst), { atMost: 1.15 })]);
		rows.push(['  first frame is the loading screen', `${loadingRuns} of ${results.loginFirst.length} runs`, '', '', '', '']);
		rows.push(['Cold start: login form ready', show(ms(results.loginReady), 's'), show(ms(results.floorFirst), 's'), show(ratio(results.loginReady, results.floorFirst), '×'), '', '']);
	}
	if (ONLY.has('idle')) {
		const d = diff(results.dashReady, results.floorFirst);
		rows.push(['Stored session: dashboard with engine data', show(ms(results.dashReady), 's'), show(ms(results.floorFirst), 's'), `${show(ratio(results.dashReady, results.floorFirst), '×')}; floor + ${show(d, 'ms', 0)}`, '≤ floor + 300 ms', meets(d, { atMost: 300 })]);
	}
	if (ONLY.has('start')) rows.push(['Memory (PSS, all processes): 10 s on the login page', show(S(results.loginPss10), 'MiB', 0), show(S(results.floorPss10), 'MiB', 0), show(ratio(results.loginPss10, results.floorPss10), '×'), '', '']);
	if (ONLY.has('idle')) {
		rows.push(['Memory (PSS): 60 s on the dashboard, engine running', show(S(results.dashPss60), 'MiB', 0), show(S(results.floorPss60), 'MiB', 0), show(ratio(results.dashPss60, results.floorPss60), '×'), '≤ 1.1 × floor', meets(ratio(results.dashPss60, results.floorPss60), { atMost: 1.1 })]);
		const i = results.idle;
		const w = results.wake;
		rows.push([`Idle CPU, ${IDLE_S} s on the dashboard, shown (dot pulsing)`, show(S(i.program), '%'), show(S(i.floor), '%'), '', '< 2 %', meets(S(i.program), { below: 2 })]);
		rows.push([`Idle CPU, ${SHORT_S} s covered by another window (from ${HIDDEN_SETTLE_S} s after)`, show(S(i.programCovered), '%'), '', '', '< 0.5 %', meets(S(i.programCovered), { below: 0.5 })]);
		rows.push([`Idle CPU, ${SHORT_S} s minimised (from ${HIDDEN_SETTLE_S} s after)`, show(S(i.programMinimised), '%'), '', '', '< 0.5 %', meets(S(i.programMinimised), { below: 0.5 })]);
		rows.push(['  the same dot as a CSS animation in the floor: shown / covered / minimised', '', `${show(S(i.floorPulse), '%')} / ${show(S(i.floorPulseCovered), '%')} / ${show(S(i.floorPulseMinimised), '%')}`, '', '', '']);
		rows.push(['  wake-ups per second: shown / covered / minimised', `${show(S(w.program), '', 0)} / ${show(S(w.programCovered), '', 0)} / ${show(S(w.programMinimised), '', 0)}`, `${show(S(w.floor), '', 0)}; CSS pulse ${show(S(w.floorPulse), '', 0)}`, '', '', '']);
	}
	if (size) {
		rows.push(['Stripped executable (with the embedded page)', `${(size.program / MiB).toFixed(2)} MiB`, `${(size.floor / MiB).toFixed(2)} MiB`, '', '< 3 MiB', size.program < 3 * MiB ? 'yes' : 'no']);
		const stored = serve?.sizes ? `; stored Brotli ${(serve.sizes.stored / 1024).toFixed(0)} KiB in ${serve.sizes.files} entries` : '';
		rows.push(['Page build', `${(size.pageRaw / 1024).toFixed(0)} KiB raw in ${size.pageFiles} files${stored}`, '', '', '', '']);
	}
	if (serve) {
		if (serve.note) rows.push(['Serving from the asset table', serve.note, '', '', '', '']);
		for (const [name, label, goal] of [
			['BM_ServeLargestScript', 'Serving the largest script', { below: 500 }],
			['BM_ServePageDocument', 'Serving the page document with its policy', null],
			['BM_ServeDeepRoute', 'Serving a deep route (falls back to the document)', null]
		]) {
			const b = serve.byName?.[name];
			if (!b) continue;
			const s = S(b.us);
			rows.push([`${label}: ${b.label}`, show(s, 'µs', 1), '', '', goal ? '< 0.5 ms' : '', goal ? meets(s, goal) : '']);
		}
	}
	if (page) {
		const pageRow = (label, value, goalMs = 16) => {
			const s = Array.isArray(value) ? S(value) : value;
			rows.push([label, show(s, 'ms', 1), '', '', `< ${goalMs} ms`, Array.isArray(value) ? meets(s, { below: goalMs }) : '']);
		};
		const memories = typeof page.memories === 'object' && page.memories !== null ? page.memories : { times: page.memories, drawn: page.memories };
		pageRow('Page: memories search, keystroke to redraw of 50 results', memories.times, 25);
		pageRow("  of which the engine's answer to the redraw", memories.drawn);
		if (memories.everyCard) {
			const s = S(memories.everyCard);
			rows.push(['  the same keystrokes with every card drawn (no skipping of the cards off screen)', show(s, 'ms', 1), '', '', '', '']);
		}
		const receipts = AUDIT_RECEIPTS.toLocaleString('en-US');
		pageRow(`Page: audit trail over ${receipts} receipts, filter chip`, page.audit?.chip);
		pageRow(`Page: audit trail over ${receipts} receipts, "Next"`, page.audit?.next);
		pageRow('Page: dashboard refresh with a full status', page.dashboard);
		if (page.start) {
			const st = page.start;
			rows.push([
				'Page start (test build): first paint; scripts the document asks for up front',
				`${st.firstPaint?.toFixed(0) ?? '—'} ms after navigation; ${st.scripts} scripts, ${(st.scriptBytes / 1024).toFixed(0)} KiB`,
				'',
				'',
				'',
				''
			]);
		}
	}
	if (soaked) {
		if (soaked.error) rows.push(['Memory over page visits (test build)', `failed: ${soaked.error}`, '', '', '', '']);
		else {
			const r = soaked.readings;
			const first = r.find((x) => x.visit === 50) ?? r[0];
			const last = r.at(-1);
			const grew = last.web.rssAnon - first.web.rssAnon;
			const list = (f) => r.map((x) => f(x).toFixed(0)).join(' / ');
			rows.push([
				`Memory over page visits (test build): web process anonymous RSS after ${first.visit} and ${last.visit} visits, idle and collected`,
				`${first.web.rssAnon.toFixed(1)} MiB; ${last.web.rssAnon.toFixed(1)} MiB; ${grew >= 0 ? '+' : ''}${grew.toFixed(1)} MiB`,
				'',
				'',
				`≤ ${first.visit} visits + 10 MB`,
				grew * 2 ** 20 <= 10e6 ? 'yes' : 'no'
			]);
			rows.push([`  after ${r.map((x) => x.visit).join(' / ')} visits: anonymous RSS; PSS (MiB)`, `${list((x) => x.web.rssAnon)}; ${list((x) => x.web.pss)}`, '', '', '', '']);
			if (r.every((x) => x.heap?.heapSize)) {
				rows.push([`  the page's script heap after the collection (MiB); live objects`, `${list((x) => x.heap.heapSize / 2 ** 20)}; ${r.map((x) => x.heap.objectCount).join(' / ')}`, '', '', '', '']);
				const grown = grownTypes(first, last);
				if (grown.length) results.notes.push(`soak: live objects that grew from ${first.visit} to ${last.visit} visits: ${grown.map(([t, d]) => `${t} +${d}`).join(', ')}`);
			}
			rows.push([`  the program (shell) process, anonymous RSS (MiB)`, list((x) => x.shell.rssAnon), '', '', '', '']);
			rows.push([`  elements in the document; performance entries`, `${r.map((x) => x.nodes).join(' / ')}; ${r.map((x) => x.entries).join(' / ')}`, '', '', '', '']);
			const d = soaked.done;
			rows.push([
				`  ${last.visit} visits (readings included): searches typed, pages of receipts turned, reports generated, engine stops; WebDriver script calls, element finds`,
				`${(soaked.seconds / 60).toFixed(1)} min; ${d.searches}, ${d.pagesTurned}, ${d.reports}, ${d.engineStops}; ${last.calls.script}, ${last.calls.find}${soaked.failures.length ? `; ${soaked.failures.length} visits failed` : ''}`,
				'',
				'',
				'',
				''
			]);
			for (const f of soaked.failures.slice(0, 5)) results.notes.push(`soak: ${f}`);
		}
	}
	const header = ['Measurement', 'Program', 'Floor', 'Program / floor', 'Goal', 'Met'];
	const lines = [
		`# Benchmarks${opts.label ? `: ${opts.label}` : ''}`,
		'',
		`${info.date} on ${info.host}: ${info.cpu}, ${info.memory}, Linux ${info.kernel}; WebKitGTK ${info.webkit}, GTK ${info.gtk}, Mesa ${info.mesa}.`,
		`Load average at the start ${info.load}, at the end ${machine().load} (the machine is shared; ratios to the floor in the same run carry the least noise).`,
		`${RUNS} interleaved runs (floor, program, ...); each figure is the median [min–max]. Xvfb 1600 × 1000, no GPU; fake engine (demo data) and cloud on loopback.`,
		`Program: ${path.relative(ROOT, opts.program) || opts.program}; floor: ${path.relative(ROOT, opts.floor) || opts.floor}${FLOOR_ARGS.length ? ` ${FLOOR_ARGS.join(' ')}` : ''}.`,
		'',
		table(header, rows),
		...(results.notes.length ? ['', ...results.notes.map((n) => `- ${n}`)] : []),
		''
	];
	return lines.join('\n');
}

async function inside() {
	const info = machine();
	const logDir = path.resolve(opts['log-dir']);
	rmSync(logDir, { recursive: true, force: true });
	mkdirSync(logDir, { recursive: true });
	const displays = process.env.KORVANE_BENCH_DISPLAYS.split(',').map(Number);
	const rig = await createRig({ displays, logDir });
	let page = null;
	let soaked = null;
	let serve = null;
	let size = null;
	try {
		const homes = {
			floor: rig.home('floor'),
			floorIdle: rig.home('floor-idle'),
			floorPulse: rig.home('floor-pulse'),
			signedOut: rig.home('signed-out'),
			signedIn: rig.home('signed-in'),
			page: rig.home('page'),
			soak: rig.home('soak')
		};
		if (ONLY.has('idle') || ONLY.has('page')) {
			log('signing in once, so that the program starts with a stored session');
			await storeSession({ binary: opts['test-program'], display: rig.displays[0], home: homes.signedIn, logDir, account: BENCH_ACCOUNT });
			await storeSession({ binary: opts['test-program'], display: rig.displays[0], home: homes.page, logDir, account: BENCH_ACCOUNT });
		}
		if (ONLY.has('soak')) await storeSession({ binary: opts['test-program'], display: rig.displays[0], home: homes.soak, logDir, account: BENCH_ACCOUNT });
		if (ONLY.has('start') || ONLY.has('idle')) {
			// One run of each that is not counted: the profiles and the caches of a first start.
			log('warm-up');
			for (const [binary, args, home] of [
				[opts.floor, [...FLOOR_ARGS, 'plain'], homes.floor],
				[opts.program, [], homes.signedOut],
				[opts.program, [], homes.signedIn]
			]) {
				const p = await launchWatched({ frameWatch: opts['frame-watch'], binary, args, display: rig.displays[0], home, watchMs: 5000 });
				await p.frames();
				await p.stop();
			}
		}
		for (let run = 0; run < RUNS; run++) {
			if (ONLY.has('start')) await startPhase(rig, homes, run);
			if (ONLY.has('idle')) await idlePhase(rig, homes, run);
		}
		if (ONLY.has('page')) {
			log('page interactions (test build, WebDriver)');
			page = await pagePhase(rig, homes.page);
		}
		if (ONLY.has('soak')) {
			log(`memory over ${opts.visits} page visits (test build, WebDriver)`);
			soaked = await soakPhase(rig, homes.soak);
		}
	} finally {
		await rig.stop();
	}
	if (ONLY.has('serve')) {
		log('serving from the asset table');
		serve = servePhase();
	}
	if (ONLY.has('size')) size = sizePhase();
	const text = render(info, page, soaked, serve, size);
	process.stdout.write(`\n${text}`);
	writeFileSync(opts.out, text);
	log(`written to ${path.relative(process.cwd(), opts.out)}`);
}

if (opts['ns-child']) await inside();
else await outside();
