// What the page suites share: a signed-in start without going through the
// login form, moving between pages with the client router, and finding
// elements as a user reads them.
import { createRequire } from 'node:module';
import { expect } from 'vitest';
import { CLOUD_PORT, PAGE_URL, waitFor } from './index.js';

export const { By, until } = createRequire(import.meta.url)('selenium-webdriver');

export const ACCOUNT = { email: 'pages@example.com', password: 'memory-pages-1', display_name: 'Page Tester' };

export const pathname = (h) => h.page.evaluate(() => location.pathname);

export async function waitForPath(h, expected, timeout = 20000) {
	await waitFor(async () => (await pathname(h)) === expected, { timeout, message: `the page at ${expected}` });
}

/**
 * Signs in at the cloud, leaves the tokens where the session restore finds
 * them and loads the application afresh, which lands on the dashboard.
 */
export async function signIn(h, account = ACCOUNT) {
	const answer = await fetch(`http://127.0.0.1:${CLOUD_PORT}/auth/login`, {
		method: 'POST',
		headers: { 'Content-Type': 'application/json' },
		body: JSON.stringify({ email: account.email, password: account.password, device_id: 'page-suites' })
	}).then((r) => r.json());
	expect(answer.success).toBe(true);
	await h.page.evaluate(
		(access, refresh) => {
			localStorage.setItem('korvane_access_token', access);
			localStorage.setItem('korvane_refresh_token', refresh);
		},
		answer.data.access_token,
		answer.data.refresh_token
	);
	await h.navigate(PAGE_URL);
	await waitForPath(h, '/dashboard', 20000);
}

/**
 * Waits until the session is known and returns 'signed in' or 'signed out'.
 * A signed-out start can pass through "/dashboard" on its way to the login
 * page, so only a page with a stored access token counts as signed in.
 */
export async function settledSession(h, timeout = 20000) {
	const where = () =>
		h.page.evaluate(() => {
			const path = location.pathname;
			if (path === '/login') return 'signed out';
			return path !== '/' && localStorage.getItem('korvane_access_token') ? 'signed in' : null;
		});
	return waitFor(where, { timeout, message: 'the login page, or a page with a stored session' });
}

/** Signs in (as `signIn` does) unless the application is signed in already. */
export async function ensureSignedIn(h, account = ACCOUNT) {
	if ((await settledSession(h)) === 'signed out') await signIn(h, account);
}

/** Moves with the client router (the hook the tray uses), without a document load. */
export async function routeTo(h, path) {
	await h.page.waitFor(() => typeof window.__korvaneNavigate === 'function', { message: 'the navigation hook' });
	expect(await h.page.evaluate((p) => window.__korvaneNavigate(p), path)).toBe(true);
	await waitForPath(h, path);
}

/** Moves to a page with the client router and waits until its header shows `title`. */
export async function openPage(h, path, title) {
	await routeTo(h, path);
	await h.page.waitFor((t) => document.querySelector('main header h1')?.textContent === t, {
		args: [title],
		message: `the ${title} page`
	});
}

/** Waits until the engine connection has seen the engine up (or down), as the sidebar tells it. */
export async function waitForEngine(h, status, timeout = 20000) {
	await h.page.waitFor(
		(s) => [...document.querySelectorAll('aside span')].some((el) => el.textContent.trim() === `Engine: ${s}`),
		{ args: [status], timeout, message: `the sidebar to read "Engine: ${status}"` }
	);
}

/** An element by its exact visible text (spaces trimmed), clicked the way a user clicks. */
export async function clickText(h, tag, text) {
	const element = await h.page.webdriver().findElement(By.xpath(`//main//${tag}[normalize-space()=${JSON.stringify(text)}]`));
	await element.click();
}

export async function clickCss(h, selector) {
	await h.page.webdriver().findElement(By.css(selector)).click();
}

/** The engine requests of one method and path, in order. */
export const engineCalls = (h, method, path) => h.engine.requests.filter((r) => r.method === method && r.path === path);

/** Something no page may ever run: markup in an engine's text that would set a flag if it became an element. */
export const HOSTILE = '<img src=x onerror="window.__hostileRan=true">';

/** No element was made from engine text and no handler ran. */
export async function expectNothingRan(h) {
	expect(await h.page.evaluate(() => ({ ran: window.__hostileRan === true, images: document.querySelectorAll('main img').length }))).toEqual({
		ran: false,
		images: 0
	});
}

/** Leaves a page for the dashboard and opens it again: a new visit. */
export async function revisit(h, path, title) {
	await openPage(h, '/dashboard', 'Dashboard');
	await openPage(h, path, title);
}

/**
 * Waits until `read()` gives a reading that `accept` takes, and returns that
 * reading; on timeout the error carries the last one read.
 */
export async function waitForReading(read, accept, message, timeout = 10000) {
	let last;
	try {
		return await waitFor(
			async () => {
				last = await read();
				return accept(last) ? last : null;
			},
			{ timeout, message }
		);
	} catch (error) {
		throw new Error(`${error.message}\nlast reading: ${JSON.stringify(last, null, 1)}`);
	}
}

// Installs the fetch record (see recordFetches) in the page; once per document.
export const RECORD_FETCHES = `
	if (!window.__e2eFetches) {
		const log = (window.__e2eFetches = []);
		const original = window.fetch;
		window.fetch = function (input, init) {
			const url = new URL(typeof input === 'string' ? input : input.url, location.href);
			const entry = {
				url: url.href,
				path: url.pathname,
				method: init?.method ?? 'GET',
				body: typeof init?.body === 'string' ? init.body : null,
				start: performance.now(),
				end: null,
				outcome: null,
				abortedAt: null
			};
			log.push(entry);
			const finish = (outcome) => {
				if (entry.end === null) Object.assign(entry, { end: performance.now(), outcome });
			};
			init?.signal?.addEventListener(
				'abort',
				() => {
					entry.abortedAt = performance.now();
					finish('aborted');
				},
				{ once: true }
			);
			const answer = original.apply(this, arguments);
			answer.then(() => finish('answered'), () => finish('failed'));
			return answer;
		};
	}`;

/**
 * From now on the page keeps a record of every fetch it makes: address, method,
 * body, and on the page's own clock (performance.now()) when it was called and
 * when the page was done with it, as its signal aborted (the page gave up; also
 * `abortedAt`, whenever it comes) or its promise settled, whichever came first.
 * Once per document; the record lives and dies with it.
 */
export async function recordFetches(h) {
	await h.page.exec(`${RECORD_FETCHES}\nreturn true;`);
}

/** The fetches to `path` that the page made since recordFetches, oldest first. */
export const fetchesTo = (h, path) => h.page.evaluate((p) => (window.__e2eFetches ?? []).filter((f) => f.path === p), path);

/**
 * From now on the page notes every change of `read()` (a function of the
 * document alone, run in the page) as it happens, with the page's time of it
 * (performance.now()), starting with the reading at this moment. Taken where the
 * document changes, not by polling from here, so a busy machine can skip none.
 */
export async function watchReadings(h, read) {
	await h.page.exec(`
		const read = ${read.toString()};
		window.__e2eWatch?.observer.disconnect();
		const readings = [];
		const note = () => {
			let reading;
			try {
				reading = read();
			} catch {
				return; // a document half-way through a change; the next change reads it whole
			}
			const text = JSON.stringify(reading);
			if (text !== readings.at(-1)?.text) readings.push({ at: performance.now(), reading, text });
		};
		const observer = new MutationObserver(note);
		observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
		window.__e2eWatch = { observer, readings };
		note();
		return true;`);
}

/**
 * Waits until a reading noted since watchReadings satisfies `done`, then stops
 * watching; returns that reading and every one before it, each as { at, reading }.
 */
export async function watchedUntil(h, done, message, timeout = 10000) {
	const noted = () => h.page.evaluate(() => window.__e2eWatch.readings.map(({ at, reading }) => ({ at, reading })));
	let readings = [];
	try {
		const end = await waitFor(
			async () => {
				readings = await noted();
				const i = readings.findIndex(({ reading }) => done(reading));
				return i === -1 ? null : i + 1;
			},
			{ timeout, interval: 250, message }
		);
		readings = readings.slice(0, end);
	} catch (error) {
		throw new Error(`${error.message}\nlast reading: ${JSON.stringify(readings.at(-1)?.reading ?? null, null, 1)}`);
	} finally {
		await h.page.evaluate(() => window.__e2eWatch?.observer.disconnect()).catch(() => {});
	}
	return { last: readings.at(-1), readings };
}
