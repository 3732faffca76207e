// A day of use, shortened: the test build signed in, every page of the sidebar
// in turn, with a search typed on the memories page, a page turned on the
// audit trail and a report generated, and the engine stopped now and then.
// At the readings the window is left idle on the dashboard, the page's script
// heap is collected (the test build's page process collects on SIGUSR2), and
// the web process's memory is read from /proc.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { By } from './webdriver.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The sidebar's pages, in its order, with each header's title.
export const SOAK_PAGES = [
	['/dashboard', 'Dashboard'],
	['/memories', 'Memories'],
	['/audit', 'Audit Trail'],
	['/agents', 'Agent Network'],
	['/backup', 'Backup'],
	['/reports', 'Reports'],
	['/settings', 'Settings'],
	['/profile', 'Profile'],
	['/support', 'Support']
];

// Left idle on the dashboard before each reading: two of the engine's health cycles.
const IDLE_MS = 20_000;
// A visit lasts at least this long, as a user's would: the page's timers and
// the engine's health checks run during the visits, not only between them.
const VISIT_MS = 1500;
// The engine is stopped for one round of the sidebar every this many visits.
const ENGINE_STOP_EVERY = 50;
const SEARCHES = ['te', 'memory', 'project', 'a', 'deploy', 'user'];

function kib(text, field) {
	const match = text?.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
	return match ? Number(match[1]) : null;
}

function read(file) {
	try {
		return readFileSync(file, 'utf8');
	} catch {
		return null;
	}
}

/** One process's memory, in MiB: anonymous RSS (status) and PSS (smaps_rollup). */
export function memoryOf(pid) {
	const status = read(`/proc/${pid}/status`);
	const rollup = read(`/proc/${pid}/smaps_rollup`);
	const mib = (v) => (v === null ? null : v / 1024);
	return { rssAnon: mib(kib(status, 'RssAnon')), pss: mib(kib(rollup, 'Pss')), pssAnon: mib(kib(rollup, 'Pss_Anon')) };
}

// The page is there once its header shows its title, nothing of it reads
// "Loading...", and the page's own list or card is in.
const LOADED = function (path, title) {
	const main = document.querySelector('main');
	if (!main || main.querySelector('header h1')?.textContent !== title) return false;
	const texts = [...main.querySelectorAll('p, span, button')].map((el) => el.textContent.trim());
	if (texts.some((t) => /^Loading\b/.test(t) || t === 'Searching...')) return false;
	const off = texts.includes('Engine not running');
	if (path === '/memories') return off || !!main.querySelector('[data-testid="results-count"]');
	if (path === '/audit') return off || texts.some((t) => /^All \([1-9]\d*\)$/.test(t));
	return true;
};

export async function soak(s, engine, { visits = 300, readAt = [50, 100, 200, 300], pages = SOAK_PAGES, polls = null, logFile, log = () => {} }) {
	const web = () => s.program.processes().find((p) => /WebKitWebProcess/.test(p.command.join(' ')))?.pid;
	const shell = s.program.pid;
	const network = () => s.program.processes().find((p) => /WebKitNetworkProcess/.test(p.command.join(' ')))?.pid;
	const failures = [];
	// The WebDriver commands that run script in the page (WebKit's driver finds elements with a script of its own).
	const calls = { script: 0, find: 0 };
	for (const [name, kind] of [['executeScript', 'script'], ['executeAsyncScript', 'script'], ['findElement', 'find'], ['findElements', 'find']]) {
		const original = s.wd[name].bind(s.wd);
		s.wd[name] = (...args) => {
			calls[kind] += 1;
			return original(...args);
		};
	}
	const done = { searches: 0, pagesTurned: 0, reports: 0, engineStops: 0 };
	// The page process's line after each collection, with the heap's figures.
	const collections = () => [...(read(logFile) ?? '').matchAll(/^korvane-test: script heap collected \(\d+\)(?:: (.*))?$/gm)].map((m) => m[1] ?? '{}');

	const open = async (path, title) => {
		await (await s.wd.findElement(By.css(`aside nav a[href="${path}"]`))).click();
		await s.waitFor(LOADED, { args: [path, title], timeout: 20000, message: `the ${title} page` });
	};
	const engineOff = () => s.evaluate(() => [...document.querySelectorAll('main p, main h2, main h3, main span')].some((el) => el.textContent.trim() === 'Engine not running'));

	// What each visit does besides opening the page.
	const act = {
		async '/memories'(visit) {
			if (await engineOff()) return;
			const box = await s.wd.findElement(By.css('input[placeholder="Search memories... (empty = show all)"]'));
			const asked = engine.requests.filter((r) => r.path === '/tools/recall').length;
			await box.sendKeys(SEARCHES[visit % SEARCHES.length]);
			const deadline = Date.now() + 15000;
			while (engine.requests.filter((r) => r.path === '/tools/recall').length <= asked && Date.now() < deadline) await sleep(20);
			await s.waitFor(LOADED, { args: ['/memories', 'Memories'], timeout: 15000, message: 'the search answered' });
			done.searches += 1;
		},
		async '/audit'() {
			if (await engineOff()) return;
			const before = await s.evaluate(() => document.querySelector('[data-testid="audit-range"]')?.textContent ?? null);
			const turned = await s.evaluate(() => {
				const next = [...document.querySelectorAll('main button')].find((b) => b.textContent.trim() === 'Next');
				if (!next || next.disabled) return false;
				next.setAttribute('data-soak-next', '');
				return true;
			});
			if (!turned) return;
			await (await s.wd.findElement(By.css('[data-soak-next]'))).click();
			await s.waitFor((b) => document.querySelector('[data-testid="audit-range"]')?.textContent !== b, { args: [before], timeout: 10000, message: 'the next page of receipts' });
			await s.evaluate(() => document.querySelector('[data-soak-next]')?.removeAttribute('data-soak-next'));
			done.pagesTurned += 1;
		},
		async '/reports'() {
			if (await engineOff()) return;
			await (await s.wd.findElement(By.xpath('//main//button[normalize-space()="Generate"]'))).click();
			// A report, a failure shown, or (the engine gone meanwhile) the button back.
			const shown = await s.waitFor(
				() =>
					(document.querySelector('[data-testid="report-view"]') && 'report') ||
					((document.querySelector('main [role="alert"]') || ![...document.querySelectorAll('main button')].some((b) => b.textContent.trim() === 'Generating...')) && 'none'),
				{ timeout: 15000, message: 'the report' }
			);
			if (shown === 'report') done.reports += 1;
		}
	};

	const readings = [];
	const reading = async (visit) => {
		await open('/dashboard', 'Dashboard');
		await sleep(IDLE_MS);
		const pid = web();
		// Twice: what the first collection's finalisers let go goes with the second.
		for (let i = 0; i < 2; i++) {
			const seen = collections().length;
			process.kill(pid, 'SIGUSR2');
			const deadline = Date.now() + 15000;
			while (collections().length <= seen) {
				if (Date.now() > deadline) throw new Error(`the page process did not report its collection (see ${logFile})`);
				await sleep(50);
			}
		}
		await sleep(1000);
		let heap = {};
		try {
			heap = JSON.parse(collections().at(-1));
		} catch {
			// an older page process without the figures
		}
		// The web process's mappings as they are, beside the bench's logs: which of them grow.
		try {
			writeFileSync(path.join(path.dirname(logFile), `soak-smaps-${visit}.txt`), readFileSync(`/proc/${pid}/smaps`));
		} catch {
			// gone meanwhile
		}
		const live = await s.evaluate(() => ({ nodes: document.getElementsByTagName('*').length, entries: performance.getEntries().length }));
		const r = { visit, calls: { ...calls }, web: memoryOf(pid), shell: memoryOf(shell), network: network() ? memoryOf(network()) : null, heap, ...live, at: Date.now() };
		readings.push(r);
		const types = heap.objectTypeCounts ?? {};
		const heapText = heap.heapSize ? `; script heap ${(heap.heapSize / 2 ** 20).toFixed(1)} MiB, ${heap.objectCount} objects (FunctionCodeBlock ${types.FunctionCodeBlock}, Structure ${types.Structure})` : '';
		log(`after ${visit} ${polls ? 'polls' : 'visits'}: web process anonymous RSS ${r.web.rssAnon.toFixed(1)} MiB, PSS ${r.web.pss.toFixed(1)} MiB; shell ${r.shell.rssAnon.toFixed(1)} MiB; elements ${r.nodes}, performance entries ${r.entries}${heapText}; WebDriver scripts ${calls.script}, element finds ${calls.find} so far`);
	};

	await s.waitFor(() => location.pathname === '/dashboard', { timeout: 30000, message: 'the dashboard' });
	await s.waitFor(() => [...document.querySelectorAll('aside span')].some((el) => el.textContent.trim() === 'Engine: running'), { timeout: 30000, message: 'the engine running' });
	const started = Date.now();
	if (polls) {
		// What the driving alone costs: no visits, the window left on the dashboard, and only the
		// WebDriver calls the visits make, as many of them: a check of the page's state (the polls
		// of a wait, each a new script in the page) and a find of a sidebar link, interleaved.
		await reading(0);
		for (let i = 0; i < Math.max(polls.scripts, polls.finds); i++) {
			if (i < polls.scripts) await s.evaluate(LOADED, '/dashboard', 'Dashboard');
			if (i < polls.finds) await s.wd.findElement(By.css('aside nav a[href="/dashboard"]'));
			if ((i + 1) % 1000 === 0) log(`${i + 1} polls in ${((Date.now() - started) / 1000).toFixed(0)} s`);
		}
		await reading(polls.scripts);
		return { readings, failures, done, seconds: (Date.now() - started) / 1000 };
	}
	let stoppedAt = null;
	for (let visit = 1; visit <= visits; visit++) {
		// Off for one round of the sidebar, well away from the readings.
		if (visit % ENGINE_STOP_EVERY === ENGINE_STOP_EVERY / 2) {
			await engine.stop();
			stoppedAt = visit;
			done.engineStops += 1;
		} else if (stoppedAt !== null && visit === stoppedAt + SOAK_PAGES.length) {
			await engine.start();
			stoppedAt = null;
		}
		const [path, title] = pages[visit % pages.length];
		const began = Date.now();
		try {
			await open(path, title);
			await act[path]?.(visit);
		} catch (error) {
			failures.push(`visit ${visit} (${path}): ${error.message}`);
			if (failures.length > 20) throw new Error(`too many visits failed: ${failures.slice(-3).join('; ')}`);
		}
		const left = VISIT_MS - (Date.now() - began);
		if (left > 0) await sleep(left);
		// The fake engine's own record of requests is the bench's, not the page's: kept short.
		if (engine.requests.length > 2000 && engine.inFlight().length === 0) engine.clearRequests();
		if (visit % 25 === 0) log(`${visit} visits in ${((Date.now() - started) / 1000).toFixed(0)} s`);
		if (readAt.includes(visit)) {
			if (stoppedAt !== null) {
				await engine.start();
				stoppedAt = null;
			}
			await reading(visit);
		}
	}
	return { readings, failures, done, seconds: (Date.now() - started) / 1000 };
}

/** The object types whose live count grew most between two readings. */
export function grownTypes(before, after, count = 8) {
	const a = before.heap?.objectTypeCounts ?? {};
	const b = after.heap?.objectTypeCounts ?? {};
	return Object.keys(b)
		.map((type) => [type, (b[type] ?? 0) - (a[type] ?? 0)])
		.filter(([, d]) => d > 0)
		.sort((x, y) => y[1] - x[1])
		.slice(0, count);
}
