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
