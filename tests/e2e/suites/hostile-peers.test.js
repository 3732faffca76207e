// Every page against engines and clouds that misbehave: broken and truncated
// bodies, gateway pages, valid JSON of the wrong shape, huge and deeply nested
// answers, answers that stall, never come or come after the page was left,
// and markup in every text a page shows. One program run, signed in once;
// the sweep moves in-app and switches the fake peers between cases. After
// each case good answers come back and the page recovers without a reload.
import { createRequire } from 'node:module';
import { describe, expect, test } from 'vitest';
import { PAGE_ORIGIN, useE2E, waitFor } from '../harness/index.js';
import { RECORD_FETCHES } from '../harness/pages.js';
import { INJECTED_ATTRIBUTE, PAYLOADS, PWNED_GLOBAL, SHAPE_STRATEGIES } from '../../fixtures/hostile.js';

const { By } = createRequire(import.meta.url)('selenium-webdriver');

// The user's own name and devices carry payloads from the start, so the
// sidebar and the profile page show peer markup in every case.
const ACCOUNT = {
	email: 'grace@example.com',
	password: 'hopper-compiler-1',
	display_name: `Grace ${PAYLOADS[0]}`,
	email_verified: true,
	devices: [
		{ device_name: `Work Laptop ${PAYLOADS[1]}`, platform: 'linux' },
		{ device_name: `Phone ${PAYLOADS[2]}`, platform: PAYLOADS[0] }
	]
};

const h = useE2E('hostile-peers', { cloud: { accounts: [ACCOUNT] }, engine: { seed: 'small' } });

// Long enough for a page that was going to send a request to have sent it.
const QUIET_MS = 250;
// The health monitor's period, and the limit of each of its requests.
const HEALTH_PERIOD_MS = 10_000;
const REQUEST_LIMIT_MS = 8_000;
// Every peer answer a page waits on is late by this much in the latency case.
const LATE_MS = 2500;
const STATUS_LINE = () => {
	const { memories, receipts } = h.engine.state;
	return `${memories.length} memories | Chain: ${receipts.length}`;
};

// --- routes -----------------------------------------------------------------------

const firstMemory = () => h.engine.state.memories[0];

// Pages that read the engine's status record come last in each case, after a
// spoilt status has reached the page.
const ROUTES = [
	{ path: '/memories', title: 'Memories', nav: 'Memories', good: () => `${h.engine.state.memories.length} results`, act: openFirstMemory },
	{ path: () => `/memories/${firstMemory().id}`, title: 'Memory Detail', nav: 'Memories', good: () => firstMemory().content.slice(0, 40) },
	{ path: '/audit', title: 'Audit Trail', nav: 'Audit Trail', good: () => `All (${h.engine.state.receipts.length})`, act: openFirstReceipt },
	{ path: '/agents', title: 'Agent Network', nav: 'Agents', good: () => 'Network Active' },
	{ path: '/backup', title: 'Backup', nav: 'Backup', good: () => h.engine.state.backups.at(-1).filename },
	{ path: '/profile', title: 'Profile', nav: 'Profile', good: () => 'Work Laptop' },
	{ path: '/dashboard', title: 'Dashboard', nav: 'Dashboard', status: true, good: () => dashboardCounts() },
	{ path: '/reports', title: 'Reports', nav: 'Reports', status: true, good: () => 'General Report', act: generateReport },
	{ path: '/settings', title: 'Settings', nav: 'Settings', status: true, good: () => String(h.engine.port) },
	{ path: '/support', title: 'Support', nav: 'Support', status: true, good: () => h.engine.state.engineVersion }
];
const pathOf = (route) => (typeof route.path === 'function' ? route.path() : route.path);

function dashboardCounts() {
	const count = (tier) => h.engine.state.memories.filter((m) => m.tier === tier).length;
	return `W:${count('working')} E:${count('episodic')} S:${count('semantic')}`;
}

// --- the cases ----------------------------------------------------------------------

// What the engine's page paths and the cloud answer in each case. /health stays
// good, so the engine counts as running and every page asks it for its data.
// Where a kind gives the status record a shape of its own that the pages read
// (`spoilsStatus`), the pages that read it wait for it: it comes every 10 s.
// The other kinds fail the status request (the last good record stays) or
// change nothing in it a page reads beyond what those cases show.
const SHAPES_OF_STATUS = new Set(['lists-as-texts', 'lists-as-records', 'nulls', 'numbers-as-texts', 'texts-as-records', 'extreme-numbers']);
const CASES = [
	{ name: 'JSON that ends half-way', kind: 'truncated' },
	{ name: 'an empty body', kind: 'empty' },
	{ name: 'an HTML error page with status 502', kind: 'html502' },
	...Object.keys(SHAPE_STRATEGIES).map((strategy) => ({
		name: `valid JSON of the wrong shape: ${strategy}`,
		kind: `wrong-shape:${strategy}`,
		spoilsStatus: SHAPES_OF_STATUS.has(strategy)
	})),
	// Page paths take turns at 100,000 entries and 10 MB (through the guard on
	// lists, both reach a page as the same long list); the status is 10 MB.
	{ name: 'answers of 100,000 list entries and of 10 MB', large: true, slow: true },
	{ name: 'JSON nested 10,000 levels deep', kind: 'deep' },
	{ name: '10,000 nested lists', kind: 'deep-array' },
	// The engine gives up on it at its time limit, as on an answer that never comes.
	{ name: 'a body that starts and then stalls', kind: 'stall', openEnded: true },
	{ name: 'a connection reset mid-body', kind: 'reset-mid-body' },
	{ name: 'answers that arrive after the page was left', late: true, openEnded: true },
	{ name: 'markup in every text a page shows', kind: 'inject', showsPayloads: true, spoilsStatus: true }
];

const ENGINE_PATHS = ['/tools/status', '/tools/recall', '/tools/browse', '/tools/receipt', '/tools/config', '/tools/backup', '/tools/enterprise', '/agent/info', '/agent/peers', '/tools/crossagent'];

async function misbehave(kase) {
	if (kase.late) {
		await h.engine.set({ latencies: Object.fromEntries(ENGINE_PATHS.map((p) => [p, LATE_MS])) });
		await h.cloud.set({ routeDelays: { 'GET /user/devices': LATE_MS } });
		return;
	}
	if (kase.large) {
		const answers = Object.fromEntries(ENGINE_PATHS.map((p, i) => [p, i % 2 ? 'huge' : 'big']));
		await h.engine.set({ answers: { ...answers, '/health': 'normal' } });
		await h.cloud.set({ misbehave: 'big' });
		return;
	}
	await h.engine.set({ answer: kase.kind, answers: { '/health': 'normal' } });
	await h.cloud.set({ misbehave: kase.kind });
}

async function behave() {
	h.engine.reset();
	await h.cloud.set({ misbehave: 'normal', misbehaveRoutes: {}, routeDelays: {} });
}

// --- watching the page ----------------------------------------------------------------

// Console entries that mean a fault of the page: an exception that escaped,
// a rejection nobody handled, a refused script, or an error report that names
// an exception.
const FAULT_TEXT =
	/\b(TypeError|RangeError|ReferenceError|SyntaxError|InternalError|AggregateError)\b|Maximum call stack|svelte\.dev\/e\/|is not a function|is not an object|undefined is not|null is not/;
const isFault = (entry) => ['uncaught', 'unhandledrejection', 'csp'].includes(entry.level) || (entry.level === 'error' && FAULT_TEXT.test(entry.text));

/** Everything the sweep checks on the page, in one round trip. */
const pageState = (since) =>
	h.page.evaluate(
		(since, attribute, pwned) => {
			const main = document.querySelector('main');
			const header = main?.querySelector('header');
			const mainText = main?.innerText ?? '';
			return {
				path: location.pathname,
				marker: window.__sweepMarker ?? null,
				title: header?.querySelector('h1')?.textContent.trim() ?? null,
				active: [...document.querySelectorAll('aside nav a[aria-current="page"]')].map((a) => a.textContent.trim()),
				engine: [...document.querySelectorAll('aside span')].find((s) => s.textContent.startsWith('Engine:'))?.textContent.trim() ?? null,
				sidebarName: document.querySelector('aside button[title="Logout"]')?.parentElement?.innerText ?? null,
				// A page still a stub shows its header and nothing else.
				built: !!main && !!header && mainText.trim().length > header.innerText.trim().length,
				mainText: mainText.length > 200_000 ? mainText.slice(0, 200_000) : mainText,
				injected: [...document.querySelectorAll(`[${attribute}], img[src="x"]`)].map((el) => el.outerHTML.slice(0, 120)),
				payloadScripts: [...document.scripts].filter((s) => s.textContent.includes(pwned)).length,
				pwned: window[pwned] ?? null,
				faults: (window.__korvaneE2E?.console ?? []).filter((m) => m.at >= since),
				now: Date.now()
			};
		},
		since,
		INJECTED_ATTRIBUTE,
		PWNED_GLOBAL
	);

const pageClock = () => h.page.evaluate(() => Date.now());
// The page's clock when the sweep last looked: console entries from then on are new.
let lookedAt = 0;

const marks = () => ({ engine: h.engine.requests.length, cloud: h.cloud.requests.length });
const since = (mark) => [...h.engine.requests.slice(mark.engine), ...h.cloud.requests.slice(mark.cloud)];

/**
 * Waits until neither peer has been asked anything for QUIET_MS and, unless the
 * case leaves requests open on purpose, every request since `mark` has ended.
 * With `received`, also until the page is done with every answer: has it whole
 * (a large one is still on its way to the page when the peer has sent it), or
 * gave up on it at its own time limit, as it may when a peer is slow to send.
 */
async function settle(mark, { openEnded = false, received = false, timeout = 30000 } = {}) {
	const started = Date.now();
	await waitFor(
		() => {
			const asked = since(mark);
			const last = Math.max(started, ...asked.map((r) => r.at));
			if (Date.now() - last < QUIET_MS) return false;
			return openEnded || asked.every((r) => r.endedAt !== undefined);
		},
		{ timeout, interval: 50, message: 'the peers to go quiet' }
	);
	if (received) {
		const answered = since(mark).filter((r) => r.method !== 'OPTIONS').length;
		// The page's own fetches of the visit (see visit) against its resource
		// timings: a fetch is done once one of them is its own, once its signal
		// aborted without one (a body given up on never gets one), or once it failed.
		const progress = () =>
			h.page.evaluate(
				(origins) => {
					const peer = (url) => origins.some((o) => url.startsWith(o));
					const visitAt = window.__sweepVisitAt;
					const fetches = window.__e2eFetches.filter((f) => peer(f.url) && (f.start >= visitAt || f.end === null || f.end >= visitAt));
					const timings = performance.getEntriesByType('resource').filter((e) => peer(e.name));
					const taken = new Set();
					const received = (f) => {
						const i = timings.findIndex((e, n) => !taken.has(n) && e.name === f.url && e.startTime >= f.start - 1);
						if (i !== -1) taken.add(i);
						return i !== -1;
					};
					const open = fetches.filter((f) => !received(f) && f.abortedAt === null && f.outcome !== 'failed');
					return { fetches: fetches.length, open: open.map((f) => ({ id: window.__e2eFetches.indexOf(f), url: f.url })) };
				},
				[h.engine.url, h.cloud.url]
			);
		// The health monitor and the agents' reload go on asking meanwhile, and
		// with slow answers their requests may overlap for good: the wait is for
		// the fetches open once the page has made all of the answered ones.
		let last;
		let awaited = null;
		await waitFor(
			async () => {
				last = await progress();
				if (awaited === null && last.fetches >= answered) awaited = new Set(last.open.map((f) => f.id));
				return awaited !== null && !last.open.some((f) => awaited.has(f.id));
			},
			{ timeout, interval: 100, message: `the page to be done with ${answered} answers` }
		).catch((error) => {
			throw new Error(`${error.message}: ${JSON.stringify({ ...last, awaited: awaited && [...awaited] })}`);
		});
	}
	// Whatever the answers changed is drawn before the page is looked at.
	await h.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))));
}

/** Waits until a status request has reached the engine since `mark` (and, unless open-ended, been answered). */
async function statusServed(mark, openEnded) {
	await waitFor(
		() => h.engine.requests.slice(mark.engine).some((r) => r.path === '/tools/status' && (openEnded || r.endedAt !== undefined)),
		{ timeout: 15000, interval: 100, message: 'the next status request of the health monitor' }
	);
}

// A memory's card leads to its detail page, whatever its identifier holds
// (under `inject`: "/../?from=peer#top" and markup).
async function openFirstMemory({ problems, where }) {
	// A card without an identifier of its own leads nowhere in particular.
	const links = await h.page.webdriver().findElements(By.css('main a[href^="/memories/"]:not([href="/memories/"])'));
	if (links.length === 0) return false;
	await links[0].click().catch(() => {});
	const landed = await h.page
		.waitFor(() => location.pathname !== '/memories' && document.querySelector('main header h1')?.textContent.trim(), {
			timeout: 10000,
			message: 'the page a memory card leads to'
		})
		.catch((error) => error.message);
	if (landed !== 'Memory Detail') {
		const path = await h.page.evaluate(() => location.pathname);
		problems.push(`${where}: the first memory's card leads to ${path} (${landed}), not to its detail page`);
	}
	await h.page.evaluate(() => window.__korvaneNavigate('/memories'));
	await h.page.waitFor(() => location.pathname === '/memories' && document.querySelector('main header h1')?.textContent.trim() === 'Memories', {
		timeout: 15000,
		message: 'the memories page again'
	});
	return true;
}

async function openFirstReceipt() {
	const rows = await h.page.webdriver().findElements(By.css('main table tbody tr'));
	if (rows.length > 0) await rows[0].click().catch(() => {});
}

async function generateReport() {
	const button = await h.page.evaluate(() => {
		const found = [...document.querySelectorAll('main button')].find((b) => b.textContent.trim() === 'Generate');
		if (!found || found.disabled) return false;
		found.click();
		return true;
	});
	return button;
}

/**
 * Opens a route in-app and returns what the sweep found wrong there. A real
 * sidebar click when `click` is set, the tray's navigation hook otherwise.
 */
async function visit(route, { kase, problems, click = false }) {
	const path = pathOf(route);
	const where = `${kase.name} › ${route.title} (${path})`;
	const mark = marks();
	if (click) await h.page.webdriver().findElement(By.css(`aside nav a[href="${path}"]`)).click();
	// Navigates (unless clicked) and waits in the page, frame by frame, for the
	// route to show with its header and its sidebar entry lit.
	const shown = await h.page.execAsync(
		`const [path, title, nav, navigate, timeout, done] = arguments;
		 ${RECORD_FETCHES}
		 performance.clearResourceTimings();
		 window.__sweepVisitAt = performance.now();
		 const accepted = navigate ? window.__korvaneNavigate(path) : true;
		 const started = performance.now();
		 const lit = () => [...document.querySelectorAll('aside nav a[aria-current="page"]')].map((a) => a.textContent.trim()).join();
		 const check = () => {
		   if (!accepted) return done('the navigation hook refused the path');
		   if (location.pathname === path && document.querySelector('main header h1')?.textContent.trim() === title && lit() === nav) return done(null);
		   if (performance.now() - started > timeout) return done('not shown within ' + timeout + ' ms: ' + location.pathname + ', title ' + JSON.stringify(document.querySelector('main header h1')?.textContent ?? null) + ', lit ' + JSON.stringify(lit()));
		   requestAnimationFrame(check);
		 };
		 check();`,
		path,
		route.title,
		route.nav,
		!click,
		kase.slow ? 60000 : 15000
	);
	if (shown !== null) problems.push(`${where}: ${shown}`);
	const waits = { openEnded: kase.openEnded, received: kase.slow, timeout: kase.slow ? 90000 : 30000 };
	await settle(mark, waits);
	// Long lists are drawn once per visit; the page's own actions are tried on answers of every other kind.
	if (route.act && !kase.slow) {
		const actMark = marks();
		if ((await route.act({ problems, where })) !== false) await settle(actMark, waits);
	}
	const state = await pageState(lookedAt);
	lookedAt = state.now;
	if (state.marker !== MARKER) problems.push(`${where}: the document was reloaded (marker ${state.marker})`);
	if (state.path !== path) problems.push(`${where}: the page ended on ${state.path}`);
	if (state.title !== route.title) problems.push(`${where}: header title ${JSON.stringify(state.title)}`);
	if (state.active.join() !== route.nav) problems.push(`${where}: sidebar lights ${JSON.stringify(state.active)}`);
	if (!state.sidebarName?.includes(INJECTED_ATTRIBUTE)) problems.push(`${where}: the user's name is not shown as text: ${JSON.stringify(state.sidebarName)}`);
	for (const fault of state.faults.filter(isFault)) problems.push(`${where}: [${fault.level}] ${fault.text.slice(0, 400)}`);
	if (state.injected.length) problems.push(`${where}: peer markup became elements: ${state.injected.join(' | ')}`);
	if (state.payloadScripts) problems.push(`${where}: a payload script is in the document`);
	if (state.pwned !== null) problems.push(`${where}: a payload ran (${PWNED_GLOBAL} = ${state.pwned})`);
	if (kase.showsPayloads && state.built && !state.mainText.includes(INJECTED_ATTRIBUTE)) {
		problems.push(`${where}: the page shows none of the peer's texts (with their markup as text)`);
	}
	return state;
}

// --- the sweep ----------------------------------------------------------------------

// Set once in the document the sweep runs in; a reload would lose it. After a
// case that found faults the sweep starts a fresh document (and marker), since
// a page left broken would hide the faults of the cases after it.
let MARKER = `sweep-${process.pid}-${Date.now()}`;

async function freshDocument() {
	await behave();
	await h.navigate(`${PAGE_ORIGIN}/dashboard`);
	await h.page.waitFor(() => location.pathname === '/dashboard' && !!document.querySelector('main header h1'), {
		timeout: 20000,
		message: 'the dashboard in a fresh document'
	});
	MARKER = `sweep-${process.pid}-${Date.now()}`;
	await h.page.evaluate((marker) => (window.__sweepMarker = marker), MARKER);
	lookedAt = 0;
}

async function signIn() {
	await h.page.waitFor(() => location.pathname === '/login', { timeout: 20000, message: 'the login page' });
	const driver = h.page.webdriver();
	await driver.findElement(By.id('login-email')).sendKeys(ACCOUNT.email);
	await driver.findElement(By.id('login-password')).sendKeys(ACCOUNT.password);
	await driver.findElement(By.css('form button[type="submit"]')).click();
	await h.page.waitFor(() => location.pathname === '/dashboard', { timeout: 20000, message: 'the dashboard after signing in' });
	await h.page.waitFor((line) => [...document.querySelectorAll('aside p')].some((p) => p.textContent.trim() === line), {
		args: [STATUS_LINE()],
		timeout: 20000,
		message: 'the engine row with its counts'
	});
	await h.page.evaluate((marker) => (window.__sweepMarker = marker), MARKER);
	// A page drawing a long list holds the script thread for a while.
	await driver.manage().setTimeouts({ script: 120000 });
}

describe('every page under a hostile engine and cloud', () => {
	test('signs in with a user whose name and devices carry markup', async () => {
		await signIn();
		const state = await pageState(0);
		expect(state.sidebarName).toContain(`Grace ${PAYLOADS[0]}`);
		expect(state.injected).toEqual([]);
	});

	test.each(CASES.map((kase, i) => [kase.name, kase, i]))('%s', async (_name, kase, i) => {
		const problems = [];
		await misbehave(kase);
		const start = marks();
		try {
			for (const route of ROUTES.filter((r) => !r.status)) await visit(route, { kase, problems });
			if (kase.spoilsStatus) await statusServed(start, kase.openEnded);
			for (const route of ROUTES.filter((r) => r.status)) await visit(route, { kase, problems });
			if (kase.openEnded) {
				// Late answers land on whatever page is open by then. The health
				// monitor and the agents reload keep asking, and their requests may
				// overlap for good: the wait is for the ones open at this moment.
				const open = h.engine.inFlight();
				await waitFor(() => open.every((r) => r.endedAt !== undefined), { timeout: 20000, interval: 100, message: 'the engine\'s open requests to end' });
				const state = await pageState(lookedAt);
				lookedAt = state.now;
				for (const fault of state.faults.filter(isFault)) problems.push(`${kase.name} › after the late answers: [${fault.level}] ${fault.text.slice(0, 400)}`);
			}
		} finally {
			await behave();
		}

		// Good answers again: a page opened by a sidebar click shows them, in the same document.
		const recovery = ROUTES.filter((r) => !r.status)[i % 6];
		const recovered = await visit(recovery, { kase: { name: `${kase.name}, then good answers` }, problems, click: typeof recovery.path === 'string' });
		// After the largest answers the web process may still be digesting them:
		// the good text gets a while longer to arrive before it counts as missing.
		if (recovered.built && !recovered.mainText.includes(recovery.good())) {
			const shownLate = await h.page
				.waitFor((text) => document.querySelector('main')?.textContent.includes(text), {
					args: [recovery.good()],
					timeout: 30000,
					message: `"${recovery.good()}" on ${recovery.title}`
				})
				.then(
					() => true,
					() => false
				);
			if (!shownLate) problems.push(`${kase.name}, then good answers › ${recovery.title}: "${recovery.good()}" is not shown`);
		}
		// A health check that a bad answer failed, or that outlasted its limit
		// behind the largest ones, leaves the row on "error" until the monitor's
		// next check: that one, at most a period on, must find the engine running.
		if (recovered.engine !== 'Engine: running') {
			const engineRow = await h.page
				.waitFor(() => [...document.querySelectorAll('aside span')].find((s) => s.textContent.startsWith('Engine:'))?.textContent.trim() === 'Engine: running', {
					timeout: HEALTH_PERIOD_MS + REQUEST_LIMIT_MS + 2000,
					message: 'the engine row to read "Engine: running"'
				})
				.then(
					() => 'Engine: running',
					() => h.page.evaluate(() => [...document.querySelectorAll('aside span')].find((s) => s.textContent.startsWith('Engine:'))?.textContent.trim() ?? null)
				);
			if (engineRow !== 'Engine: running') problems.push(`${kase.name}, then good answers: the engine row reads ${JSON.stringify(engineRow)}`);
		}
		if (problems.length) await freshDocument();
		// One text, so that each case's report shows in full.
		expect(problems.join('\n')).toBe('');
	}, 300000);
});

describe('a hung engine', () => {
	test('health checks never pile up beyond the request time limit; the page stays usable and recovers', async () => {
		const clock = await pageClock();
		const mark = marks();
		await h.engine.set({ answer: 'hang' });
		await h.cloud.set({ misbehave: 'hang' });
		const problems = [];
		const kase = { name: 'hung engine and cloud', openEnded: true };
		try {
			for (const route of ROUTES) await visit(route, { kase, problems });
			// Three checks, 10 s apart, each given up at the time limit.
			await waitFor(() => h.engine.requests.slice(mark.engine).filter((r) => r.path === '/health').length >= 3, {
				timeout: 45000,
				interval: 250,
				message: 'three health checks against the hung engine'
			});
			await h.page.waitFor(() => [...document.querySelectorAll('aside span')].some((s) => s.textContent.trim() === 'Engine: error'), {
				timeout: 5000,
				message: 'the engine row to read "Engine: error"'
			});
			for (const route of [ROUTES[6], ROUTES[0], ROUTES[9]]) await visit(route, { kase, problems });
		} finally {
			await behave();
		}
		const asked = h.engine.requests.slice(mark.engine);
		const health = asked.filter((r) => r.path === '/health');
		// Most requests open at one moment, over the whole hang.
		const peak = (list) => {
			const edges = list.flatMap((r) => [[r.at, 1], [r.endedAt ?? Date.now(), -1]]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
			let open = 0;
			let most = 0;
			for (const [, step] of edges) most = Math.max(most, (open += step));
			return most;
		};
		expect(peak(health)).toBe(1);
		// Every check that was given up ended within the time limit (8 s) and some slack.
		for (const r of health.filter((r) => r.endedAt !== undefined)) expect(r.endedAt - r.at).toBeLessThan(8000 + 2000);

		await h.page.waitFor((line) => [...document.querySelectorAll('aside p')].some((p) => p.textContent.trim() === line), {
			args: [STATUS_LINE()],
			timeout: 25000,
			message: 'the engine row back to "running" with its counts'
		});
		const state = await pageState(clock);
		expect(state.marker).toBe(MARKER);
		expect(state.engine).toBe('Engine: running');
		if (problems.length) await freshDocument();
		expect(problems.join('\n')).toBe('');
	}, 120000);
});

describe('good answers again', () => {
	test('every page shows the good answers, in the document the sweep started in', async () => {
		const problems = [];
		await behave();
		await h.page.waitFor((line) => [...document.querySelectorAll('aside p')].some((p) => p.textContent.trim() === line), {
			args: [STATUS_LINE()],
			timeout: 25000,
			message: 'the engine row with its good counts'
		});
		for (const route of ROUTES) {
			const state = await visit(route, { kase: { name: 'good answers' }, problems });
			if (state.built && !state.mainText.includes(route.good())) problems.push(`good answers › ${route.title}: "${route.good()}" is not shown`);
		}
		expect(problems.join('\n')).toBe('');
	}, 120000);
});
