// How quickly the page answers an interaction, measured inside the page with
// the Performance API while WebDriver plays the user: from the input event (or
// from the arrival of the engine's answer that starts the work) to the first
// animation frame after the page has stopped changing the document.
import { By } from './webdriver.js';

const NOT_BUILT = 'n/a (page not built)';

// Watches the document from the next user input on; window.__kbench holds the times.
const ARM = `
	const s = (window.__kbench = { t0: null, lastMutation: null, frameAfter: null });
	const input = (e) => { if (s.t0 === null) s.t0 = e.timeStamp; };
	for (const type of ['keydown', 'pointerdown', 'mousedown']) addEventListener(type, input, { capture: true, once: true });
	// The soft pulse's clock writes the opacity of each pulsing element several
	// times a second: those writes are the pulse, not the page's answer.
	const pulse = (m) => m.type === 'attributes' && m.attributeName === 'style' && m.target.classList?.contains('animate-pulse-soft');
	s.observer = new MutationObserver((records) => {
		if (records.every(pulse)) return;
		const at = performance.now();
		s.lastMutation = at;
		requestAnimationFrame((frame) => { if (s.lastMutation === at) s.frameAfter = frame; });
	});
	s.observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
	performance.clearResourceTimings();
`;

// Resolves once the document has been still for settleMs after the work (and,
// when a request path is given, after that request's answer), with the times.
const COLLECT = `
	const [name, requestPath, settleMs, timeoutMs, startAtResponse] = arguments;
	const done = arguments[arguments.length - 1];
	const s = window.__kbench;
	const began = performance.now();
	const answer = () => {
		const entries = performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname === requestPath && e.responseEnd > 0);
		return entries.at(-1) ?? null;
	};
	const poll = () => {
		const now = performance.now();
		if (now - began > timeoutMs) {
			const seen = requestPath ? answer() : null;
			return done({ error: 'no change within ' + timeoutMs + ' ms (input ' + s.t0 + ', answer ' + (seen ? seen.responseEnd : 'none') + ', last change ' + s.lastMutation + ')' });
		}
		const response = requestPath ? answer() : null;
		const start = startAtResponse ? response?.responseEnd ?? null : s.t0;
		const ready = start !== null && (!requestPath || response) && s.lastMutation !== null && s.lastMutation >= start;
		if (ready && now - s.lastMutation > settleMs && s.frameAfter !== null) {
			s.observer.disconnect();
			performance.measure('korvane-bench:' + name, { start, end: s.frameAfter });
			return done({ start, end: s.frameAfter, ms: s.frameAfter - start, lastMutation: s.lastMutation, request: response && { start: response.startTime, end: response.responseEnd } });
		}
		setTimeout(poll, 10);
	};
	poll();
`;

async function measure(s, name, act, { requestPath = null, settleMs = 150, timeoutMs = 10000, startAtResponse = false } = {}) {
	await s.wd.executeScript(ARM);
	await act();
	const result = await s.wd.executeAsyncScript(COLLECT, name, requestPath, settleMs, timeoutMs, startAtResponse);
	if (result.error) throw new Error(`${name}: ${result.error}`);
	return result;
}

async function routeTo(s, path) {
	await s.waitFor(() => typeof window.__korvaneNavigate === 'function', { message: 'the navigation hook' });
	await s.evaluate((p) => window.__korvaneNavigate(p), path);
	await s.waitFor((p) => location.pathname === p, { args: [path], message: `the page at ${path}` });
}

/** The first element matching a page function within the time, or null. */
async function findWithin(s, fn, timeout = 10000, args = []) {
	try {
		return await s.waitFor(fn, { timeout, args, message: 'an element' });
	} catch {
		return null;
	}
}

const resultsCountIs = (n) => [...document.querySelectorAll('main *')].some((el) => el.children.length === 0 && el.textContent.trim() === `${n} results`);

/** Memories: one keystroke in the search box to the redraw of its 50 results. */
export async function memoriesSearch(s, runs) {
	await routeTo(s, '/memories');
	const placeholder = 'Search memories... (empty = show all)';
	const found = await findWithin(s, (p) => !!document.querySelector(`input[placeholder="${p}"]`), 8000, [placeholder]);
	if (!found) return NOT_BUILT;
	const box = await s.wd.findElement(By.css(`input[placeholder="${placeholder}"]`));
	await box.sendKeys('t');
	if (!(await findWithin(s, resultsCountIs, 10000, [50]))) throw new Error('memories: no "50 results" after typing "t"');
	const times = [];
	// From the engine's answer to the redraw: the page's own share.
	const drawn = [];
	// For comparison, the same keystrokes with every card drawn: the theme lets
	// the web view skip the cards off screen, which this style undoes.
	const everyCard = [];
	const drawEveryCard = (on) =>
		s.wd.executeScript(
			`let style = document.getElementById('kbench-every-card');
			if (arguments[0] && !style) {
				style = document.createElement('style');
				style.id = 'kbench-every-card';
				style.textContent = '.korvane-memory-card { content-visibility: visible !important; contain-intrinsic-size: none !important; }';
				document.head.appendChild(style);
			}
			if (!arguments[0]) style?.remove();`,
			on
		);
	// "te" and "t" both find more than 50: each edit redraws a full list of 50.
	// Pairs of keystrokes alternate between the two, so that both see the same machine.
	try {
		for (let i = 0; i < 2 * runs; i++) {
			const compare = Math.floor(i / 2) % 2 === 1;
			await drawEveryCard(compare);
			const key = i % 2 === 0 ? 'e' : '\uE003'; // Backspace
			const took = await measure(s, 'memories-keystroke', () => box.sendKeys(key), { requestPath: '/tools/recall' });
			if (compare) {
				everyCard.push(took.ms);
			} else {
				times.push(took.ms);
				drawn.push(took.end - took.request.end);
			}
		}
	} finally {
		await drawEveryCard(false);
	}
	return { times, drawn, everyCard };
}

/** How many receipts the audit trail is measured over: the trail keeps and pages every one. */
export const AUDIT_RECEIPTS = 100_000;

/** Audit trail over AUDIT_RECEIPTS receipts: a filter chip, and "Next". */
export async function auditTrail(s, runs) {
	await routeTo(s, '/audit');
	// "All (0)" shows before the trail has loaded; the type chips come with it.
	const chips = await findWithin(
		s,
		() => [...document.querySelectorAll('button')].some((b) => /^All \([1-9]\d*\)$/.test(b.textContent.trim()) && b.nextElementSibling?.tagName === 'BUTTON'),
		30000
	);
	if (!chips) return { chip: NOT_BUILT, next: NOT_BUILT };
	const chip = [];
	for (let i = 0; i < runs; i++) {
		// Between the first type's chip and "All", so that every click changes the filter.
		const target = await s.evaluate((toType) => {
			const all = [...document.querySelectorAll('button')].find((b) => /^All \(\d+\)$/.test(b.textContent.trim()));
			const other = all?.nextElementSibling?.tagName === 'BUTTON' ? all.nextElementSibling : null;
			const pick = toType ? other : all;
			if (!pick) return null;
			pick.setAttribute('data-kbench-target', '');
			return pick.textContent.trim();
		}, i % 2 === 0);
		if (!target) throw new Error('audit: no type chip beside "All (n)"');
		const el = await s.wd.findElement(By.css('[data-kbench-target]'));
		await s.evaluate(() => document.querySelector('[data-kbench-target]').removeAttribute('data-kbench-target'));
		chip.push((await measure(s, 'audit-chip', () => el.click())).ms);
	}
	// Back on "All" (an even number of clicks, or one more): page through everything.
	await s.evaluate(() => [...document.querySelectorAll('button')].find((b) => /^All \(\d+\)$/.test(b.textContent.trim()))?.click());
	const next = [];
	const nextButton = async () => {
		await s.evaluate(() => {
			const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Next');
			b?.setAttribute('data-kbench-next', '');
		});
		return s.wd.findElement(By.css('[data-kbench-next]'));
	};
	for (let i = 0; i < runs; i++) {
		const button = await nextButton();
		next.push((await measure(s, 'audit-next', () => button.click())).ms);
	}
	return { chip, next };
}

/**
 * Dashboard: a health check brings a full status with new counts; from the
 * arrival of that answer to the redraw, the receipts it asks for included.
 */
export async function dashboardRefresh(s, engine, runs) {
	await routeTo(s, '/dashboard');
	const base = await (await fetch(`http://127.0.0.1:${engine.port}/tools/status`, { headers: { 'X-Client-Type': 'desktop' } })).json();
	const record = base.data ?? base;
	const requested = () => engine.requests.filter((r) => r.path === '/tools/receipt').length;
	const before = requested();
	// The page asks for the receipts after each refresh; a placeholder page does not.
	const receiptsAsked = await (async () => {
		const deadline = Date.now() + 12000;
		while (Date.now() < deadline) {
			if (requested() > before) return true;
			await new Promise((r) => setTimeout(r, 100));
		}
		return false;
	})();
	if (!receiptsAsked) return NOT_BUILT;
	const times = [];
	for (let i = 0; i < runs; i++) {
		const next = structuredClone(record);
		if (next.memory) next.memory.working = (next.memory.working ?? 0) + i + 1;
		if (next.memory) next.memory.total = (next.memory.total ?? 0) + i + 1;
		await engine.set({ statusRecord: next });
		// The health check comes every 10 s; the one after arming carries the new record.
		times.push(
			(await measure(s, 'dashboard-refresh', async () => {}, { requestPath: '/tools/status', startAtResponse: true, settleMs: 300, timeoutMs: 15000 })).ms
		);
	}
	await engine.set({ statusRecord: null });
	return times;
}

/**
 * The start of the page in the test build: when its first paint came (Paint
 * Timing), and how many scripts, of what size, the document asks for before
 * anything has run. Resource Timing leaves out the custom scheme, so the
 * sizes come from fetching the same files again.
 */
export async function pageStart(s) {
	return s.execAsync(`
		const done = arguments[arguments.length - 1];
		const paint = performance.getEntriesByType('paint');
		const first = (paint.find((e) => e.name === 'first-contentful-paint') ?? paint[0])?.startTime ?? null;
		const nav = performance.getEntriesByType('navigation')[0];
		const urls = [...document.querySelectorAll('link[rel="modulepreload"], script[src]')].map((el) => el.href || el.src);
		Promise.all(urls.map((u) => fetch(u).then((r) => r.arrayBuffer()).then((b) => b.byteLength, () => 0))).then((sizes) =>
			done({ firstPaint: first, domContentLoaded: nav ? nav.domContentLoadedEventEnd : null, scripts: urls.length, scriptBytes: sizes.reduce((a, b) => a + b, 0) })
		);`);
}

export { NOT_BUILT };
