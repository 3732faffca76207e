// The support page in the running program: the invite link and its copy to the
// X clipboard, the contact form that sends nothing, the resource links handed
// to the desktop's opener, and the version rows following the engine.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { beforeAll, describe, expect, test } from 'vitest';
import { REPO_ROOT, useE2E, waitFor } from '../harness/index.js';
import { installRecordingOpener } from '../harness/opener.js';
import { settledSession } from '../harness/pages.js';

const ADA = { email: 'ada@example.com', password: 'analytical-engine-1', display_name: 'Ada Lovelace' };
const GRACE = { email: 'grace@example.com', password: 'cobol-compiler-59', display_name: 'Grace Hopper' };
const HEALTH_INTERVAL_MS = 10_000;
const LAST_LEGACY_PORT = 8741;

const h = useE2E('support', { cloud: { accounts: [ADA, GRACE] }, engine: { seed: 'small' } });

// The maker's addresses this build was configured with: the CMake cache, else the defaults.
function buildSetting(key) {
	const cache = path.join(REPO_ROOT, 'out/CMakeCache.txt');
	const line = existsSync(cache)
		? readFileSync(cache, 'utf8').split('\n').find((l) => l.startsWith(`KORVANE_${key.toUpperCase()}:`))
		: undefined;
	if (line) return line.slice(line.indexOf('=') + 1);
	return JSON.parse(readFileSync(path.join(REPO_ROOT, 'app-config/build-settings.json'), 'utf8'))[key];
}
const SITE_URL = buildSetting('site_url');
const GITHUB_URL = buildSetting('github_url');

// Web addresses go to a recording opener in place of the desktop's browser.
let opened = () => [];
beforeAll(() => {
	opened = installRecordingOpener(h, ['http', 'https']);
});

// --- driving the page ------------------------------------------------------------

const pathname = () => h.page.evaluate(() => location.pathname);
const waitForPath = (expected, timeout = 10000) =>
	waitFor(async () => (await pathname()) === expected, { timeout, message: `the page at ${expected}` });

const driver = () => h.page.webdriver();
const byText = (tag, text) => By.xpath(`//${tag}[normalize-space()=${JSON.stringify(text)}]`);
const click = async (locator) => (await driver().findElement(locator)).click();

async function signInAs(account) {
	if ((await settledSession(h)) === 'signed in') {
		await click(By.css('aside button[title="Logout"]'));
		await waitForPath('/login');
	}
	await h.page.waitFor(() => document.getElementById('login-email') !== null, { message: 'the login form' });
	for (const [id, value] of [['login-email', account.email], ['login-password', account.password]]) {
		const field = await driver().findElement(By.id(id));
		await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
		await field.sendKeys(value);
	}
	await click(By.css('form button[type="submit"]'));
	await waitForPath('/dashboard');
}

async function openSupport() {
	if ((await pathname()) !== '/support') await click(By.css('aside nav a[href="/support"]'));
	await waitForPath('/support');
	await h.page.waitFor(() => document.getElementById('invite-link') !== null, { message: 'the support page' });
}

const support = () =>
	h.page.evaluate(() => {
		const invite = document.getElementById('invite-link');
		const versions = [...document.querySelectorAll('[data-testid="version-card"] dl > div')].map((row) => [
			row.querySelector('dt').textContent.trim(),
			row.querySelector('dd').textContent.trim()
		]);
		return {
			invite: invite.value,
			readOnly: invite.readOnly,
			copy: document.querySelector('[data-testid="share-card"] button').textContent.trim(),
			subject: document.getElementById('support-subject').value,
			description: document.getElementById('support-description').value,
			versions
		};
	});

const accountOf = (email) => h.cloud.accounts.find((a) => a.email === email);
const inviteOf = (email) => `${SITE_URL}/invite/${accountOf(email).id.slice(0, 8)}`;
const clipboard = () => h.x.run('xclip', ['-o', '-selection', 'clipboard']);

// --- sharing ----------------------------------------------------------------------

describe('the invite link', () => {
	test("reads the maker's site, \"/invite/\" and the first eight characters of the user's id, read-only, and follows a new sign-in", async () => {
		await signInAs(ADA);
		await openSupport();
		expect(accountOf(ADA.email).id).toMatch(/^[0-9a-f]{8}-/);
		expect(await support()).toMatchObject({ invite: inviteOf(ADA.email), readOnly: true, copy: 'Copy' });

		await signInAs(GRACE);
		await openSupport();
		expect((await support()).invite).toBe(inviteOf(GRACE.email));
		expect(inviteOf(GRACE.email)).not.toBe(inviteOf(ADA.email));
	});

	test('"Copy" puts the link on the clipboard, says so briefly, and goes back to "Copy"', async () => {
		await click(byText('button', 'Copy'));
		await waitFor(async () => (await clipboard().catch(() => '')) === inviteOf(GRACE.email), {
			message: 'the invite link on the X clipboard'
		});
		expect((await support()).copy).toBe('Copied');
		await waitFor(async () => (await support()).copy === 'Copy', { timeout: 5000, message: 'the button back at "Copy"' });
	});
});

// --- contact and resources ----------------------------------------------------------

describe('contacting support', () => {
	test('"Send" and Enter in the subject send nothing, keep the text and stay on "/support"', async () => {
		await openSupport();
		// Runs after the form's own handler: whether that kept the browser from submitting.
		await h.page.evaluate(() => {
			window.__e2eSameDocument = true;
			window.__e2eSubmits = [];
			window.addEventListener('submit', (event) => window.__e2eSubmits.push(event.defaultPrevented));
		});
		await driver().findElement(By.id('support-subject')).sendKeys('The sidebar flickers');
		await driver().findElement(By.id('support-description')).sendKeys('It happens after a restart.', Key.ENTER, 'Every time.');
		h.cloud.clearRequests();
		const engineBefore = h.engine.requests.length;

		await click(byText('button', 'Send'));
		await driver().findElement(By.id('support-subject')).sendKeys(Key.ENTER);
		expect(await h.page.waitFor(() => window.__e2eSubmits.length === 2 && window.__e2eSubmits)).toEqual([true, true]);
		expect(await h.page.evaluate(() => [location.pathname, window.__e2eSameDocument])).toEqual(['/support', true]);
		expect(await support()).toMatchObject({
			subject: 'The sidebar flickers',
			description: 'It happens after a restart.\nEvery time.'
		});
		expect(h.cloud.requests).toEqual([]);
		const engineCalls = h.engine.requests.slice(engineBefore).filter((r) => !['/health', '/tools/status'].includes(r.path));
		expect(engineCalls.filter((r) => r.method !== 'OPTIONS')).toEqual([]);
	});

	test.each([
		['Documentation', `${SITE_URL}/docs`],
		['GitHub', GITHUB_URL]
	])('"%s" opens %s in the default browser; the web view stays', async (label, href) => {
		await openSupport();
		const link = await driver().findElement(byText('a', label));
		expect([await link.getAttribute('href'), await link.getAttribute('target'), await link.getAttribute('rel')]).toEqual([
			href,
			'_blank',
			'noopener'
		]);
		await h.page.evaluate(() => (window.__e2eSameDocument = true));
		const before = opened().length;
		await link.click();
		await waitFor(() => opened().slice(before).includes(href), { message: `the opener to receive ${href}` });
		expect(await h.page.evaluate(() => [location.pathname, window.__e2eSameDocument])).toEqual(['/support', true]);
	});
});

// --- versions -------------------------------------------------------------------------

describe('version info', () => {
	const versionsShown = async () => Object.fromEntries((await support()).versions);

	test('the app version, the engine status and the engine version; the version stays when the engine turns to "error"', async () => {
		await openSupport();
		const engineVersion = h.engine.state.engineVersion;
		await waitFor(async () => (await versionsShown())['Engine Version'] === engineVersion, { message: 'the engine version' });
		expect((await support()).versions).toEqual([
			['App Version', '1.0.0'],
			['Engine Status', 'running'],
			['Engine Version', engineVersion]
		]);

		await h.engine.set({ answers: { '/health': 'fail500' } });
		try {
			await waitFor(async () => (await versionsShown())['Engine Status'] === 'error', {
				timeout: HEALTH_INTERVAL_MS + 10000,
				message: '"Engine Status" to read "error"'
			});
			expect((await support()).versions).toEqual([
				['App Version', '1.0.0'],
				['Engine Status', 'error'],
				['Engine Version', engineVersion]
			]);

			// A record without a version keeps the row, with nothing in it.
			await h.engine.set({ answers: {}, statusRecord: { memory: { working: 1, episodic: 0, semantic: 0 } } });
			await waitFor(async () => (await versionsShown())['Engine Version'] === '', {
				timeout: HEALTH_INTERVAL_MS + 10000,
				message: 'an empty "Engine Version"'
			});
			expect(await versionsShown()).toEqual({ 'App Version': '1.0.0', 'Engine Status': 'running', 'Engine Version': '' });
		} finally {
			h.engine.reset();
		}
	}, 60000);

	test('with no engine found and no status ever received: "stopped" and no "Engine Version" row', async () => {
		// Answers without an envelope, so it counts as no engine; its request marks the end of the search.
		const lastProbe = await h.recorder('last legacy port', { port: LAST_LEGACY_PORT });
		h.home.remove('.korvane/daemon_port');
		h.home.remove('.korvane/daemon_token');
		await h.restart();
		await waitForPath('/dashboard');
		await openSupport();
		await waitFor(() => lastProbe.requests.some((r) => r.method === 'GET' && r.path === '/health'), {
			message: 'the search to reach the last legacy port'
		});
		await waitFor(async () => (await versionsShown())['Engine Status'] === 'stopped', { message: '"stopped"' });
		expect((await support()).versions).toEqual([
			['App Version', '1.0.0'],
			['Engine Status', 'stopped']
		]);
	});
});
