// The cloud login session in the running program: a log in through the login
// form, what it leaves in the HOME and in local storage, its restore after a
// restart, and how a log out and a failed refresh end it.
import { statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, test } from 'vitest';
import { PAGE_URL, useE2E, waitFor } from '../harness/index.js';

const { By } = createRequire(import.meta.url)('selenium-webdriver');

const ACCOUNT = { email: 'ada@example.com', password: 'analytical-engine-1', display_name: 'Ada Lovelace' };
const AUTH_FILE = '.korvane/auth.json';
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const ISO_UTC_MS = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const MIN_REFRESH_DELAY_MS = 30_000;

// No engine: its port files would make the .korvane folder before the page does.
const h = useE2E('session', { engine: false, cloud: { accounts: [ACCOUNT] } });

const pathname = () => h.page.evaluate(() => location.pathname);
const waitForPath = (expected, timeout = 10000) =>
	waitFor(async () => (await pathname()) === expected, { timeout, interval: 100, message: `the page at ${expected}` });

const stored = () =>
	h.page.evaluate(() => ({
		access: localStorage.getItem('korvane_access_token'),
		refresh: localStorage.getItem('korvane_refresh_token'),
		device: localStorage.getItem('korvane_device_id')
	}));

const cloudCalls = (method, path) => h.cloud.requests.filter((r) => r.method === method && r.path === path);

const sidebarUser = () =>
	h.page.evaluate(() => {
		const card = document.querySelector('aside button[title="Logout"]')?.parentElement;
		return card ? [...card.querySelectorAll('span')].map((s) => s.textContent.trim()) : null;
	});

/** Types the account into the login form and presses its button, as a user would. */
async function logInThroughForm() {
	await waitForPath('/login');
	const driver = h.page.webdriver();
	const email = await driver.findElement(By.id('login-email'));
	const password = await driver.findElement(By.id('login-password'));
	await email.clear();
	await email.sendKeys(ACCOUNT.email);
	await password.clear();
	await password.sendKeys(ACCOUNT.password);
	await driver.findElement(By.css('form button[type="submit"]')).click();
	await waitForPath('/dashboard');
}

/** The saved-login file as the layout prescribes it, for the tokens and user given. */
function expectedAuthFile({ access, refresh, user, savedAt }) {
	const q = JSON.stringify;
	return [
		'{',
		`  "access_token": ${q(access)},`,
		`  "refresh_token": ${q(refresh)},`,
		'  "user": {',
		`    "id": ${q(user.id)},`,
		`    "email": ${q(user.email)},`,
		`    "email_verified": ${q(user.email_verified)},`,
		`    "display_name": ${q(user.display_name)}`,
		'  },',
		`  "saved_at": ${q(savedAt)}`,
		'}'
	].join('\n');
}

const readAuthFile = () => waitFor(() => h.home.exists(AUTH_FILE) && h.home.read(AUTH_FILE), { message: AUTH_FILE });
const waitForNoAuthFile = () => waitFor(() => !h.home.exists(AUTH_FILE), { message: `${AUTH_FILE} to be removed` });

// The first log in's device identifier; every later one must send the same.
let deviceId;

describe('log in through the form', () => {
	test('stores both tokens and a device id, and writes the saved-login file in its layout, owner-only', async () => {
		expect(h.home.exists('.korvane')).toBe(false);
		const before = Date.now();
		await logInThroughForm();

		const [login] = cloudCalls('POST', '/auth/login');
		expect(login.body).toEqual({
			email: ACCOUNT.email,
			password: ACCOUNT.password,
			device_id: expect.stringMatching(UUID_V4),
			device_name: 'KORVANE Desktop',
			platform: 'linux'
		});
		deviceId = login.body.device_id;

		const tokens = await stored();
		expect(tokens.access).toMatch(/^at_/);
		expect(tokens.refresh).toMatch(/^rt_/);
		expect(tokens.device).toBe(deviceId);

		const text = await readAuthFile();
		const after = Date.now();
		const savedAt = JSON.parse(text).saved_at;
		expect(savedAt).toMatch(ISO_UTC_MS);
		expect(Date.parse(savedAt)).toBeGreaterThanOrEqual(before);
		expect(Date.parse(savedAt)).toBeLessThanOrEqual(after);
		const [account] = h.cloud.accounts;
		const user = { id: account.id, email: account.email, email_verified: account.email_verified, display_name: account.display_name };
		expect(text).toBe(expectedAuthFile({ access: tokens.access, refresh: tokens.refresh, user, savedAt }));

		expect(statSync(h.home.path('.korvane')).mode & 0o777).toBe(0o700);
		expect(statSync(h.home.path(AUTH_FILE)).mode & 0o777).toBe(0o600);

		// The profile load that follows a log in carries the new token.
		await waitFor(() => cloudCalls('GET', '/user/profile').length > 0, { message: 'the profile load' });
		expect(cloudCalls('GET', '/user/profile')[0].headers.authorization).toBe(`Bearer ${tokens.access}`);
		await waitFor(async () => (await sidebarUser())?.join('|') === 'AL|Ada Lovelace', { message: 'the user in the sidebar' });
	});

	test('a restart restores the session from the stored token: the dashboard, without a log in', async () => {
		const { access } = await stored();
		await h.quit();
		h.cloud.clearRequests();
		await h.launch();

		await waitForPath('/dashboard');
		const profiles = cloudCalls('GET', '/user/profile');
		expect(profiles.map((r) => r.headers.authorization)).toEqual([`Bearer ${access}`]);
		expect(cloudCalls('POST', '/auth/login')).toEqual([]);
		expect(cloudCalls('POST', '/auth/refresh')).toEqual([]);
		await waitFor(async () => (await sidebarUser())?.join('|') === 'AL|Ada Lovelace', { message: 'the user in the sidebar' });
	});
});

describe('a start that cannot reach the cloud, and odd user records', () => {
	test('with the cloud down the start shows the login page and keeps the saved login; the next start restores it', async () => {
		const tokens = await stored();
		const savedLogin = await readAuthFile();
		await h.quit();
		await h.cloud.set({ down: 'refuse' });
		try {
			await h.launch();
			await waitForPath('/login');
			expect(await stored()).toEqual(tokens);
			expect(h.home.read(AUTH_FILE)).toBe(savedLogin);
			await h.quit();
		} finally {
			await h.cloud.reset();
		}
		h.cloud.clearRequests();
		await h.launch();
		await waitForPath('/dashboard');
		expect(cloudCalls('POST', '/auth/login')).toEqual([]);
		expect(h.home.read(AUTH_FILE)).toBe(savedLogin);
		await waitFor(async () => (await sidebarUser())?.join('|') === 'AL|Ada Lovelace', { message: 'the user in the sidebar' });
	});

	test('a profile whose e-mail and name are not text reaches the dashboard as "User", and logout works', async () => {
		const odd = { status: 200, body: { success: true, data: { user: { id: 'u-odd', email: 42, display_name: 7 } } } };
		await h.cloud.set({ answers: { 'GET /user/profile': odd } });
		try {
			await h.navigate(PAGE_URL);
			await waitForPath('/dashboard');
			await waitFor(async () => (await sidebarUser())?.join('|') === 'U|User', { message: 'the fallback name in the sidebar' });
			await h.page.webdriver().findElement(By.css('aside button[title="Logout"]')).click();
			await waitForPath('/login');
			expect(await stored()).toEqual({ access: null, refresh: null, device: deviceId });
			await waitForNoAuthFile();
		} finally {
			await h.cloud.reset();
		}
		await logInThroughForm();
	});
});

describe('ending the session', () => {
	test('logout tells the cloud, removes both tokens and the file, and shows the login page; the device id stays', async () => {
		const { access } = await stored();
		h.cloud.clearRequests();
		await h.page.webdriver().findElement(By.css('aside button[title="Logout"]')).click();

		await waitForPath('/login');
		expect(cloudCalls('POST', '/auth/logout').map((r) => r.headers.authorization)).toEqual([`Bearer ${access}`]);
		expect(await stored()).toEqual({ access: null, refresh: null, device: deviceId });
		await waitForNoAuthFile();
		expect(await h.page.evaluate(() => document.querySelector('aside'))).toBeNull();
	});

	test('the next log in sends the same device id; a refused refresh 30 s later ends the session as a logout does', async () => {
		// Tokens that live a second: the refresh comes at the shortest delay, and fails.
		await h.cloud.set({
			expiresIn: 1,
			answers: { 'POST /auth/refresh': { status: 401, body: { success: false, error: 'Invalid refresh token', code: 'INVALID_REFRESH_TOKEN' } } }
		});
		try {
			h.cloud.clearRequests();
			await logInThroughForm();
			const [login] = cloudCalls('POST', '/auth/login');
			expect(login.body.device_id).toBe(deviceId);
			const { refresh } = await stored();
			expect(JSON.parse(await readAuthFile()).refresh_token).toBe(refresh);

			const [attempt] = await waitFor(() => cloudCalls('POST', '/auth/refresh').length > 0 && cloudCalls('POST', '/auth/refresh'), {
				timeout: MIN_REFRESH_DELAY_MS + 10000,
				interval: 200,
				message: 'the timer refresh'
			});
			expect(attempt.body).toEqual({ refresh_token: refresh });
			expect(attempt.at - login.at).toBeGreaterThanOrEqual(MIN_REFRESH_DELAY_MS - 500);
			expect(attempt.at - login.at).toBeLessThan(MIN_REFRESH_DELAY_MS + 3000);

			await waitForPath('/login');
			expect(await stored()).toEqual({ access: null, refresh: null, device: deviceId });
			await waitForNoAuthFile();
		} finally {
			await h.cloud.reset();
		}
	}, 60000);

	test('a start whose stored token is refused and whose refresh fails ends on the login page with nothing stored', async () => {
		await logInThroughForm();
		await readAuthFile();
		const { refresh } = await stored();
		const refused = { status: 401, body: { success: false, error: 'Invalid or expired token', code: 'INVALID_TOKEN' } };
		await h.cloud.set({ answers: { 'GET /user/profile': refused, 'POST /auth/refresh': refused } });
		try {
			h.cloud.clearRequests();
			await h.navigate(PAGE_URL);

			await waitForPath('/login');
			expect(cloudCalls('POST', '/auth/refresh').map((r) => r.body)).toEqual([{ refresh_token: refresh }]);
			expect(await stored()).toEqual({ access: null, refresh: null, device: deviceId });
			await waitForNoAuthFile();
		} finally {
			await h.cloud.reset();
		}
	});
});
