// The profile page in the running program against the fake cloud: the account
// details and the display name, the device list with removal, the password
// form's checks and the account's deletion.
import { By, Key } from 'selenium-webdriver';
import { describe, expect, test } from 'vitest';
import { useE2E, waitFor } from '../harness/index.js';
import { settledSession } from '../harness/pages.js';

const SEEN = '2025-03-07T12:00:00Z';
// Cloud data reaches the page as text: this name must show as these characters.
const MARKUP_NAME = '<img src=x onerror="window.__e2eInjected=1">';
const ADA = {
	email: 'ada@example.com',
	password: 'analytical-engine-1',
	display_name: 'Ada Lovelace',
	email_verified: true,
	devices: [
		{ device_name: 'Work Laptop', platform: 'windows', last_seen_at: SEEN },
		{ device_name: 'Pixel 8', platform: 'android', last_seen_at: SEEN },
		{ device_name: MARKUP_NAME, last_seen_at: SEEN },
		{ platform: 'macos', last_seen_at: SEEN }
	]
};
const GRACE = { email: 'grace@example.com', password: 'cobol-compiler-59', display_name: '' };
const LEAVING = { email: 'leaving@example.com', password: 'goodbye-forever-1', display_name: 'Leaving Soon' };

const h = useE2E('profile', { cloud: { accounts: [ADA, GRACE, LEAVING] }, engine: { seed: 'small' } });

const refused = (error) => ({ status: 400, body: { success: false, error, code: 'REFUSED' } });

// --- driving the page ------------------------------------------------------------

const pathname = () => h.page.evaluate(() => location.pathname);
const waitForPath = (expected, timeout = 10000) =>
	waitFor(async () => (await pathname()) === expected, { timeout, message: `the page at ${expected}` });

const driver = () => h.page.webdriver();
const byText = (tag, text) => By.xpath(`//${tag}[normalize-space()=${JSON.stringify(text)}]`);
const click = async (locator) => (await driver().findElement(locator)).click();

async function typeInto(id, text) {
	const field = await driver().findElement(By.id(id));
	// Select-all and delete fire input events, so the page sees the field emptied.
	await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
	if (text) await field.sendKeys(text);
}

const cloudCalls = (route) => h.cloud.requests.filter((r) => `${r.method} ${r.path}` === route);
const accountOf = (email) => h.cloud.accounts.find((a) => a.email === email);

async function signInAs(account, password = account.password) {
	if ((await settledSession(h)) === 'signed in') {
		await click(By.css('aside button[title="Logout"]'));
		await waitForPath('/login');
	}
	await h.page.waitFor(() => document.getElementById('login-email') !== null, { message: 'the login form' });
	await typeInto('login-email', account.email);
	await typeInto('login-password', password);
	await click(By.css('form button[type="submit"]'));
	await waitForPath('/dashboard');
}

/** Opens the profile page afresh through the sidebar, as a new visit. */
async function openProfile() {
	if ((await pathname()) === '/profile') {
		await click(By.css('aside nav a[href="/dashboard"]'));
		await waitForPath('/dashboard');
	}
	await click(By.css('aside nav a[href="/profile"]'));
	await waitForPath('/profile');
	await h.page.waitFor(() => document.getElementById('profile-name') !== null, { message: 'the profile page' });
}

// --- reading the page --------------------------------------------------------------

const account = () =>
	h.page.evaluate(() => {
		const card = document.querySelector('[data-testid="account-card"]');
		const save = [...card.querySelectorAll('button')].find((b) => b.closest('form')?.contains(document.getElementById('profile-name')));
		const email = document.getElementById('profile-email');
		return {
			name: document.getElementById('profile-name').value,
			save: { text: save.textContent.trim(), disabled: save.disabled },
			nameUpdated: [...card.querySelectorAll('p')].some((p) => p.textContent.trim() === 'Name updated'),
			email: { value: email.value, disabled: email.disabled },
			badge: card.querySelector('.korvane-badge')?.textContent.trim() ?? null,
			memberSince: [...card.querySelectorAll('p')].map((p) => p.textContent.trim()).find((t) => t.startsWith('Member since')) ?? null
		};
	});

const sidebarUser = () =>
	h.page.evaluate(() => {
		const card = document.querySelector('aside button[title="Logout"]')?.parentElement;
		return card ? [...card.querySelectorAll('span')].map((s) => s.textContent.trim()).join('|') : null;
	});

const devices = () =>
	h.page.evaluate(() => {
		const card = document.querySelector('[data-testid="devices-card"]');
		const rows = [...card.querySelectorAll('li')].map((li) => {
			const [name, detail] = [...li.querySelectorAll('p')].map((p) => p.textContent.trim().replace(/\s+/g, ' '));
			const button = li.querySelector('button');
			const icon = [...li.querySelector('svg').classList].find((c) => c.startsWith('lucide-') && c !== 'lucide-icon');
			return { icon, name, detail, button: button.textContent.trim(), disabled: button.disabled };
		});
		const note = rows.length ? null : card.querySelector('p')?.textContent.trim();
		return { note, rows, markup: card.querySelectorAll('img').length, injected: window.__e2eInjected ?? null };
	});

const passwordCard = () =>
	h.page.evaluate(() => {
		const card = document.querySelector('[data-testid="password-card"]');
		const submit = card.querySelector('button[type="submit"]');
		return {
			success: card.querySelector('[role="status"]')?.textContent.trim() ?? null,
			error: card.querySelector('[role="alert"]')?.textContent.trim() ?? null,
			mismatchNote: [...card.querySelectorAll('p')].some((p) => p.textContent.trim() === "Passwords don't match"),
			fields: ['pw-current', 'pw-new', 'pw-confirm'].map((id) => document.getElementById(id).value),
			submit: { text: submit.textContent.trim(), disabled: submit.disabled },
			focused: document.activeElement?.id ?? null
		};
	});

const dangerZone = () =>
	h.page.evaluate(() => {
		const card = document.querySelector('[data-testid="danger-card"]');
		const button = (text) => [...card.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
		const field = document.getElementById('delete-pw');
		return {
			deleteButton: button('Delete Account') !== undefined,
			question: [...card.querySelectorAll('p')].some((p) => p.textContent.trim() === 'Are you sure? Enter your password to confirm.'),
			password: field ? { value: field.value, placeholder: field.placeholder, type: field.type } : null,
			confirm: button('Permanently Delete') ? { disabled: button('Permanently Delete').disabled } : null,
			cancel: button('Cancel') !== undefined
		};
	});

const shortDate = (iso) => new Date(iso).toLocaleDateString('en-US', { year: 'numeric', month: 'short', day: 'numeric' });

// --- the account card ----------------------------------------------------------------

describe('the account card', () => {
	test('right after a log in: the name, the e-mail and "Verified", and "Member since" only once the profile load has finished', async () => {
		const PROFILE_DELAY_MS = 5000;
		await h.cloud.set({ routeDelays: { 'GET /user/profile': PROFILE_DELAY_MS } });
		try {
			await signInAs(ADA);
			await openProfile();
			expect(await account()).toEqual({
				name: 'Ada Lovelace',
				save: { text: 'Save', disabled: false },
				nameUpdated: false,
				email: { value: ADA.email, disabled: true },
				badge: 'Verified',
				memberSince: null
			});
			const memberSince = `Member since ${shortDate(accountOf(ADA.email).created_at)}`;
			await waitFor(async () => (await account()).memberSince === memberSince, {
				timeout: PROFILE_DELAY_MS + 10000,
				message: `"${memberSince}"`
			});
		} finally {
			await h.cloud.set({ routeDelays: {} });
		}
	});

	test('a user without a display name starts from the e-mail and "Save" sends it; the badge reads "Unverified"', async () => {
		await signInAs(GRACE);
		await openProfile();
		expect(await account()).toMatchObject({ name: 'grace', badge: 'Unverified', email: { value: GRACE.email, disabled: true } });
		h.cloud.clearRequests();
		await click(byText('button', 'Save'));
		await waitFor(async () => (await account()).nameUpdated, { message: '"Name updated"' });
		expect(cloudCalls('PATCH /user/profile').map((r) => r.body)).toEqual([{ display_name: 'grace' }]);
		expect(accountOf(GRACE.email).display_name).toBe('grace');
	});

	test.each([
		['a new name', 'Grace Hopper', 'GH|Grace Hopper'],
		['an empty name: the sidebar falls back to the e-mail', '', 'G|grace'],
		['a name in markup, shown as typed', '<b>Amazing</b> Grace', '<G|<b>Amazing</b> Grace']
	])('saving %s', async (_, typed, shownInSidebar) => {
		await openProfile();
		await typeInto('profile-name', typed);
		h.cloud.clearRequests();
		await click(byText('button', 'Save'));
		await waitFor(async () => (await account()).nameUpdated, { message: '"Name updated"' });
		expect(cloudCalls('PATCH /user/profile').map((r) => r.body)).toEqual([{ display_name: typed }]);
		await waitFor(async () => (await sidebarUser()) === shownInSidebar, { message: `the sidebar to show ${shownInSidebar}` });
		expect(await h.page.evaluate(() => document.querySelector('aside b'))).toBeNull();
	});

	test('"Saving..." while the change is under way; a refused change shows no "Name updated" and the sidebar keeps the name', async () => {
		await openProfile();
		const before = await sidebarUser();
		await h.cloud.set({ routeDelays: { 'PATCH /user/profile': 1500 }, answers: { 'PATCH /user/profile': refused('Name not allowed') } });
		try {
			await typeInto('profile-name', 'Rejected Name');
			await click(byText('button', 'Save'));
			expect((await account()).save).toEqual({ text: 'Saving...', disabled: true });
			await waitFor(async () => (await account()).save.text === 'Save', { message: 'the button back at "Save"' });
			expect(await account()).toMatchObject({ save: { disabled: false }, nameUpdated: false, name: 'Rejected Name' });
			expect(await sidebarUser()).toBe(before);
		} finally {
			await h.cloud.reset();
		}
	});
});

// --- the password form -------------------------------------------------------------------

describe('changing the password', () => {
	test.each([
		['both rules broken: the mismatch is reported first', [GRACE.password, 'short', 'shorter'], 'Passwords do not match'],
		['a long new password that differs', [GRACE.password, 'long-enough-1', 'long-enough-2'], 'Passwords do not match'],
		['a matching new password of seven characters', [GRACE.password, 'seven77', 'seven77'], 'Password must be at least 8 characters']
	])('%s: refused on the page, nothing sent', async (_, values, error) => {
		await openProfile();
		for (const [id, value] of [['pw-current', values[0]], ['pw-new', values[1]], ['pw-confirm', values[2]]]) await typeInto(id, value);
		expect((await passwordCard()).mismatchNote).toBe(values[1] !== values[2]);
		h.cloud.clearRequests();
		await click(byText('button', 'Update Password'));
		await waitFor(async () => (await passwordCard()).error === error, { message: `"${error}"` });
		expect(cloudCalls('PUT /user/password')).toEqual([]);
		expect((await passwordCard()).fields).toEqual(values);
	});

	test('an empty field stops the form at that field and sends nothing', async () => {
		await openProfile();
		await typeInto('pw-current', GRACE.password);
		await typeInto('pw-confirm', 'new-password-1');
		h.cloud.clearRequests();
		await click(byText('button', 'Update Password'));
		await waitFor(async () => (await passwordCard()).focused === 'pw-new', { message: 'the empty field to be pointed at' });
		expect(await passwordCard()).toMatchObject({ error: null, success: null });
		expect(cloudCalls('PUT /user/password')).toEqual([]);
	});

	test("a wrong current password shows the cloud's text and keeps the fields", async () => {
		await openProfile();
		const values = ['not-my-password', 'new-password-1', 'new-password-1'];
		for (const [id, value] of [['pw-current', values[0]], ['pw-new', values[1]], ['pw-confirm', values[2]]]) await typeInto(id, value);
		await click(byText('button', 'Update Password'));
		await waitFor(async () => (await passwordCard()).error === 'Current password is incorrect', { message: "the cloud's error" });
		expect(await passwordCard()).toMatchObject({ success: null, fields: values, submit: { text: 'Update Password', disabled: false } });
		expect(accountOf(GRACE.email).password).toBe(GRACE.password);
	});

	test('a change that goes through: "Updating...", then the success box and empty fields; the new password logs in', async () => {
		await openProfile();
		const next = 'new-password-1';
		for (const [id, value] of [['pw-current', GRACE.password], ['pw-new', next], ['pw-confirm', next]]) await typeInto(id, value);
		await h.cloud.set({ routeDelays: { 'PUT /user/password': 1500 } });
		try {
			h.cloud.clearRequests();
			await click(byText('button', 'Update Password'));
			expect((await passwordCard()).submit).toEqual({ text: 'Updating...', disabled: true });
			await waitFor(async () => (await passwordCard()).success === 'Password changed successfully', { message: 'the success box' });
		} finally {
			await h.cloud.set({ routeDelays: {} });
		}
		expect(await passwordCard()).toMatchObject({ error: null, fields: ['', '', ''], submit: { text: 'Update Password', disabled: false } });
		expect(cloudCalls('PUT /user/password').map((r) => r.body)).toEqual([{ current_password: GRACE.password, new_password: next }]);
		await signInAs(GRACE, next);
	});
});

// --- devices -----------------------------------------------------------------------------

describe('the device list', () => {
	const seen = shortDate(SEEN);

	test('"Loading devices..." until the cloud answers, then one row per device in the cloud\'s order, names and platforms as text', async () => {
		await signInAs(ADA);
		await h.cloud.set({ routeDelays: { 'GET /user/devices': 1500 } });
		try {
			await openProfile();
			expect(await devices()).toMatchObject({ note: 'Loading devices...', rows: [] });
			await waitFor(async () => (await devices()).rows.length > 0, { message: 'the device rows' });
		} finally {
			await h.cloud.set({ routeDelays: {} });
		}
		const shown = await devices();
		const desktop = accountOf(ADA.email).devices.at(-1).entry;
		expect(shown).toEqual({
			note: null,
			markup: 0,
			injected: null,
			rows: [
				{ icon: 'lucide-monitor', name: 'Work Laptop', detail: `windows · Last seen: ${seen}`, button: 'Remove', disabled: false },
				{ icon: 'lucide-smartphone', name: 'Pixel 8', detail: `android · Last seen: ${seen}`, button: 'Remove', disabled: false },
				{ icon: 'lucide-smartphone', name: MARKUP_NAME, detail: `unknown · Last seen: ${seen}`, button: 'Remove', disabled: false },
				{ icon: 'lucide-monitor', name: 'Unknown Device', detail: `macos · Last seen: ${seen}`, button: 'Remove', disabled: false },
				{
					icon: 'lucide-monitor',
					name: 'KORVANE Desktop',
					detail: `linux · Last seen: ${shortDate(desktop.last_seen_at)}`,
					button: 'Remove',
					disabled: false
				}
			]
		});
	});

	test('a refused removal keeps the row and shows no message', async () => {
		const [laptop] = accountOf(ADA.email).devices;
		await h.cloud.set({ answers: { [`DELETE /user/devices/${laptop.entry.id}`]: { status: 500, body: { success: false, error: 'Try later' } } } });
		try {
			h.cloud.clearRequests();
			await click(By.xpath("(//li[@data-testid='device-row'])[1]//button"));
			await waitFor(() => cloudCalls(`DELETE /user/devices/${laptop.entry.id}`).length === 1, { message: 'the removal request' });
			await waitFor(async () => (await devices()).rows[0].button === 'Remove', { message: 'the row back at "Remove"' });
		} finally {
			await h.cloud.reset();
		}
		const shown = await devices();
		expect(shown.rows.map((r) => r.name)).toEqual(['Work Laptop', 'Pixel 8', MARKUP_NAME, 'Unknown Device', 'KORVANE Desktop']);
		expect(shown.rows[0].disabled).toBe(false);
		expect(await h.page.evaluate(() => document.querySelector('[data-testid="devices-card"] [role="alert"]'))).toBeNull();
	});

	test.each([
		[600, 'Showing 500 of 600 devices'],
		[500, null]
	])('%i devices: the first 500 drawn, and the line %j under them', async (count, line) => {
		const list = Array.from({ length: count }, (_, i) => ({ id: `dev-${i}`, device_name: `Device ${i}`, platform: 'linux', last_seen_at: SEEN }));
		await h.cloud.set({ answers: { 'GET /user/devices': { status: 200, body: { success: true, data: list } } } });
		try {
			await openProfile();
			await waitFor(async () => (await devices()).rows.length === 500, { message: 'the long device list' });
			const shownLine = await h.page.evaluate(() => document.querySelector('[data-testid="devices-card"] [data-testid="shown-part"]')?.textContent.trim() ?? null);
			expect(shownLine).toBe(line);
		} finally {
			await h.cloud.reset();
		}
		await openProfile();
		await waitFor(async () => (await devices()).rows.length === 5, { message: 'the five devices again' });
	});

	test('"Removing..." marks only the row under way; others stay usable; the row goes when the cloud agrees', async () => {
		const [laptop] = accountOf(ADA.email).devices;
		await h.cloud.set({ routeDelays: { [`DELETE /user/devices/${laptop.entry.id}`]: 2000 } });
		try {
			await click(By.xpath("(//li[@data-testid='device-row'])[1]//button"));
			const during = await devices();
			expect(during.rows.map((r) => [r.button, r.disabled])).toEqual([
				['Removing...', true],
				['Remove', false],
				['Remove', false],
				['Remove', false],
				['Remove', false]
			]);
			await waitFor(async () => (await devices()).rows.length === 4, { message: 'the removed row to go' });
		} finally {
			await h.cloud.set({ routeDelays: {} });
		}
		expect((await devices()).rows.map((r) => r.name)).toEqual(['Pixel 8', MARKUP_NAME, 'Unknown Device', 'KORVANE Desktop']);
		expect(accountOf(ADA.email).devices.map((d) => d.entry.device_name)).not.toContain('Work Laptop');
	});

	test('removing the last device leaves "No registered devices"', async () => {
		// This program's own device goes last: its removal ends the session on the cloud's side.
		for (let left = 4; left > 0; left -= 1) {
			await click(By.xpath("(//li[@data-testid='device-row'])[1]//button"));
			await waitFor(async () => (await devices()).rows.length === left - 1, { message: `${left - 1} rows` });
		}
		expect(await devices()).toMatchObject({ note: 'No registered devices', rows: [] });
		expect(accountOf(ADA.email).devices).toEqual([]);
	});
});

// --- deleting the account ----------------------------------------------------------------------

describe('the danger zone', () => {
	test('the confirmation panel: "Permanently Delete" is disabled until a password is typed; "Cancel" closes it and forgets the password', async () => {
		await signInAs(LEAVING);
		await openProfile();
		expect(await dangerZone()).toEqual({ deleteButton: true, question: false, password: null, confirm: null, cancel: false });
		await click(byText('button', 'Delete Account'));
		expect(await dangerZone()).toEqual({
			deleteButton: false,
			question: true,
			password: { value: '', placeholder: 'Enter your password', type: 'password' },
			confirm: { disabled: true },
			cancel: true
		});
		await typeInto('delete-pw', 'x');
		expect((await dangerZone()).confirm).toEqual({ disabled: false });
		await typeInto('delete-pw', '');
		expect((await dangerZone()).confirm).toEqual({ disabled: true });

		await typeInto('delete-pw', LEAVING.password);
		await click(byText('button', 'Cancel'));
		expect(await dangerZone()).toMatchObject({ deleteButton: true, password: null });
		await click(byText('button', 'Delete Account'));
		expect((await dangerZone()).password.value).toBe('');
	});

	test('a wrong password: the panel stays with the password in it, the account and the session stay', async () => {
		await typeInto('delete-pw', 'not-my-password');
		h.cloud.clearRequests();
		await click(byText('button', 'Permanently Delete'));
		await waitFor(() => cloudCalls('DELETE /user/account').length === 1, { message: 'the deletion request' });
		await waitFor(async () => (await dangerZone()).confirm?.disabled === false, { message: 'the button back' });
		expect(await dangerZone()).toMatchObject({ question: true, password: { value: 'not-my-password' } });
		expect(cloudCalls('DELETE /user/account')[0].body).toEqual({ password: 'not-my-password' });
		expect(cloudCalls('POST /auth/logout')).toEqual([]);
		expect(accountOf(LEAVING.email)).toBeDefined();
		expect(await pathname()).toBe('/profile');
	});

	test('a deletion ends on "/login" with the tokens gone, even though the cloud refuses the log-out that follows', async () => {
		await typeInto('delete-pw', LEAVING.password);
		await h.cloud.set({ answers: { 'POST /auth/logout': { status: 500, body: { success: false, error: 'Logout unavailable' } } } });
		try {
			h.cloud.clearRequests();
			await click(byText('button', 'Permanently Delete'));
			await waitForPath('/login');
			await h.page.waitFor(() => document.getElementById('login-email') !== null, { message: 'the login form' });
		} finally {
			await h.cloud.reset();
		}
		expect(h.cloud.requests.filter((r) => r.method !== 'OPTIONS').map((r) => `${r.method} ${r.path}`)).toEqual([
			'DELETE /user/account',
			'POST /auth/logout'
		]);
		expect(accountOf(LEAVING.email)).toBeUndefined();
		expect(await h.page.evaluate(() => [localStorage.getItem('korvane_access_token'), localStorage.getItem('korvane_refresh_token')])).toEqual([
			null,
			null
		]);
		expect(await h.page.evaluate(() => document.querySelector('aside'))).toBeNull();
	});
});
