// The backup page in the running program against the fake engine: the list and
// when it loads, making a backup, restoring one behind the web view's own
// confirmation, the Auto-Backup card, and the page with the engine gone.
import { By, Key } from 'selenium-webdriver';
import { describe, expect, test } from 'vitest';
import { useE2E, waitFor } from '../harness/index.js';
import { ensureSignedIn, fetchesTo, openPage, recordFetches, revisit, waitForReading, watchReadings, watchedUntil } from '../harness/pages.js';

const ACCOUNT = { email: 'grace@example.com', password: 'cobol-compiler-59', display_name: 'Grace Hopper' };
const h = useE2E('backup', { cloud: { accounts: [ACCOUNT] }, engine: { seed: 'small' } });

// --- moving about ------------------------------------------------------------------

const pathname = () => h.page.evaluate(() => location.pathname);

const signIn = () => ensureSignedIn(h, ACCOUNT);
const open = (path, title) => openPage(h, path, title);

/** Leaves the backup page and comes back: a new visit. */
const reopen = () => revisit(h, '/backup', 'Backup');

// --- what the page shows -------------------------------------------------------------

// Runs in the page, on its own.
const readPage = () => {
	const main = document.querySelector('main');
	const card = (heading) => [...main.querySelectorAll('section')].find((s) => s.querySelector('h2')?.textContent.trim() === heading);
	const action = (titles) => [...main.querySelectorAll('button')].find((b) => titles.includes(b.querySelector('p')?.textContent.trim()));
	const create = action(['Create Backup', 'Creating...']);
	const refresh = action(['Refresh List']);
	const history = card('Backup History');
	const toggle = main.querySelector('button[role="switch"]');
	const interval = document.getElementById('backup-interval');
	return {
		success: main.querySelector('[role="status"]')?.textContent.trim() ?? null,
		error: main.querySelector('[role="alert"]')?.textContent.trim() ?? null,
		create: { title: create.querySelector('p').textContent.trim(), disabled: create.disabled, spinning: !!create.querySelector('svg.animate-spin') },
		refreshDisabled: refresh.disabled,
		history: [...history.querySelectorAll('p')].filter((p) => !p.closest('li')).map((p) => p.textContent.trim()),
		rows: [...history.querySelectorAll('li')].map((li) => {
			const [name, meta] = li.querySelectorAll('p');
			const button = li.querySelector('button');
			return {
				name: name.textContent,
				nameElements: name.children.length,
				meta: meta.textContent.trim(),
				button: button.textContent.trim(),
				disabled: button.disabled
			};
		}),
		autoBackup: toggle.getAttribute('aria-checked'),
		toggleLabel: toggle.getAttribute('aria-label'),
		interval: interval ? { value: interval.value, min: interval.min, max: interval.max, label: document.querySelector('label[for="backup-interval"]')?.textContent.trim() } : null
	};
};
const shown = () => h.page.evaluate(readPage);

const waitForShown = (accept, message, timeout) => waitForReading(shown, accept, message, timeout);

const clickAction = (title) => h.page.webdriver().findElement(By.xpath(`//main//button[.//p[normalize-space()='${title}']]`)).click();
const clickRestore = (index) => h.page.webdriver().findElements(By.css('main li button')).then((buttons) => buttons[index].click());

// --- what reached the engine ----------------------------------------------------------

/** The bodies posted to /tools/backup since the last clearRequests, as sent. */
const backupBodies = () => h.engine.requests.filter((r) => r.method === 'POST' && r.path === '/tools/backup').map((r) => r.text);
const LIST = '{"action":"list"}';
const CREATE = '{"action":"create"}';

const waitForBodies = (count, message) => waitFor(() => backupBodies().length >= count, { message, timeout: 10000 });

/** Health checks are GET /health then GET /tools/status every 10 s. */
const healthChecksSince = (at) => h.engine.requests.filter((r) => r.path === '/tools/status' && r.at > at).length;
const HEALTH_PERIOD_MS = 10_000;
// The status of a check is asked once its health has answered, within the page's request limit.
const REQUEST_LIMIT_MS = 8_000;
/** How long the nth health check after a moment may take to ask for the status, and a little more for a busy machine. */
const checksWithin = (n) => n * HEALTH_PERIOD_MS + REQUEST_LIMIT_MS + 5000;

const entry = (filename, original, encrypted, createdAt) => ({
	filename,
	original_size_kb: original,
	encrypted_size_kb: encrypted,
	created_at: createdAt,
	memory_count: 0,
	snapshot: structuredClone(h.engine.state.memories)
});

/** What the page's formatDateTime gives in the program's own time zone. */
async function pageDateTime(iso) {
	const zone = await h.page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
	const format = new Intl.DateTimeFormat('en-US', { timeZone: zone, year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
	return format.format(new Date(iso)).replace(/[\u00a0\u202f]/g, ' ');
}

const engineDown = () => h.engine.set({ listening: false });
const engineUp = () => h.engine.set({ listening: true });

// --- the suite --------------------------------------------------------------------------

describe('the list', () => {
	test('opening the page with the engine running loads the list once, in the engine\'s order; health checks do not load it again', async () => {
		await signIn();
		h.engine.clearRequests();
		await open('/backup', 'Backup');
		const expected = [...h.engine.state.backups].reverse().map((b) => b.filename);
		expect(expected.length).toBe(2);
		const page = await waitForShown((s) => s.rows.length === 2, 'the two backups');
		expect(page.rows.map((r) => r.name)).toEqual(expected);
		expect(page.rows.map((r) => [r.button, r.disabled])).toEqual([['Restore', false], ['Restore', false]]);
		expect(page).toMatchObject({ success: null, error: null, create: { title: 'Create Backup', disabled: false }, refreshDisabled: false });
		expect(backupBodies()).toEqual([LIST]);

		const listedAt = h.engine.requests.find((r) => r.path === '/tools/backup').at;
		await waitFor(() => healthChecksSince(listedAt) >= 2, { timeout: checksWithin(2), message: 'two health checks after the list' });
		expect(backupBodies()).toEqual([LIST]);
	});

	test('each row shows its name as text, the date and both sizes from KiB', async () => {
		const at = ['2025-03-07T21:05:00Z', '2025-03-08T00:05:00Z', '2025-12-31T09:30:00Z'];
		h.engine.state.backups = [
			entry('backup-empty.enc', 0, 0, at[0]),
			entry('backup-<b>bold</b>.enc', 1.5, 2048, at[1]),
			entry('backup-large.enc', 2048, 3 * 1024 * 1024 + 512 * 1024, at[2])
		];
		await clickAction('Refresh List');
		const page = await waitForShown((s) => s.rows.length === 3 && s.rows[0].name === 'backup-large.enc', 'the three new rows');
		expect(page.rows.map(({ name, nameElements, meta }) => ({ name, nameElements, meta }))).toEqual([
			{ name: 'backup-large.enc', nameElements: 0, meta: `${await pageDateTime(at[2])} · 2 MB → 3.5 GB encrypted` },
			{ name: 'backup-<b>bold</b>.enc', nameElements: 0, meta: `${await pageDateTime(at[1])} · 1.5 KB → 2 MB encrypted` },
			{ name: 'backup-empty.enc', nameElements: 0, meta: `${await pageDateTime(at[0])} · 0 B → 0 B encrypted` }
		]);
	});

	test('a failed list answer keeps the rows; a successful one without backups shows "No backups yet"', async () => {
		const before = (await shown()).rows.map((r) => r.name);
		for (const answer of ['fail500', 'html', { status: 200, type: 'application/json', body: '{"success":true}' }]) {
			h.engine.clearRequests();
			await h.engine.set({ answers: { '/tools/backup': answer } });
			await clickAction('Refresh List');
			await waitForBodies(1, 'the list request');
			const page = await waitForShown((s) => !s.history.includes('Loading backups...'), 'the list load to end');
			expect(page.rows.map((r) => r.name), JSON.stringify(answer)).toEqual(before);
			expect([page.success, page.error]).toEqual([null, null]);
		}

		await h.engine.set({ answers: { '/tools/backup': { status: 200, type: 'application/json', body: '{"success":true,"data":{}}' } } });
		await clickAction('Refresh List');
		const page = await waitForShown((s) => s.rows.length === 0 && !s.history.includes('Loading backups...'), 'the empty history');
		expect(page.history).toEqual(['No backups yet', 'Create your first backup above']);
		await h.engine.set({ answers: {} });
	});

	test('while a list loads the history reads "Loading backups..."', async () => {
		await h.engine.set({ latencyMs: 1500 });
		try {
			await clickAction('Refresh List');
			const page = await waitForShown((s) => s.history.includes('Loading backups...'), 'the loading line');
			expect(page.history).toEqual(['Loading backups...']);
			expect(await h.page.evaluate(() => getComputedStyle([...document.querySelectorAll('main p')].find((p) => p.textContent.trim() === 'Loading backups...')).animationName)).toBe('pulseSoft');
		} finally {
			await h.engine.set({ latencyMs: 0 });
		}
		await waitForShown((s) => s.rows.length === 3, 'the rows after loading');
	});
});

describe('Create Backup', () => {
	test('posts the action alone, reads "Creating..." meanwhile, then shows the notice and loads the list', async () => {
		h.engine.clearRequests();
		const count = h.engine.state.backups.length;
		await h.engine.set({ answers: { '/tools/backup': 'normal' }, latencyMs: 1500 });
		try {
			await clickAction('Create Backup');
			const busy = await waitForShown((s) => s.create.title === 'Creating...', '"Creating..."');
			expect(busy.create).toEqual({ title: 'Creating...', disabled: true, spinning: true });
		} finally {
			await h.engine.set({ latencyMs: 0 });
		}
		const page = await waitForShown((s) => s.rows.length === count + 1, 'the new backup in the list');
		expect(backupBodies()).toEqual([CREATE, LIST]);
		expect(page.success).toBe('Backup created successfully');
		expect(page.error).toBe(null);
		expect(page.create).toEqual({ title: 'Create Backup', disabled: false, spinning: false });
		expect(page.rows[0].name).toBe(h.engine.state.backups.at(-1).filename);
	});

	test.each([
		['the engine\'s error text', 'fail500', 'Internal engine error'],
		['"Backup creation failed" without one', { status: 200, type: 'application/json', body: '{"success":false}' }, 'Backup creation failed']
	])('a failure shows %s, empties the success notice and loads nothing', async (_name, answer, text) => {
		h.engine.clearRequests();
		await h.engine.set({ answers: { '/tools/backup': answer } });
		try {
			await clickAction('Create Backup');
			const page = await waitForShown((s) => s.error !== null, 'the error notice');
			expect([page.error, page.success]).toEqual([text, null]);
			expect(backupBodies()).toEqual([CREATE]);
		} finally {
			await h.engine.set({ answers: {} });
		}
	});
});

describe('Restore', () => {
	test('asks "Restore from <file>? This will replace current data."; Cancel sends nothing and leaves the notices', async () => {
		const before = await shown();
		h.engine.clearRequests();
		await clickRestore(1);
		expect(await h.page.alert.waitFor()).toBe(`Restore from ${before.rows[1].name}? This will replace current data.`);
		await h.page.alert.dismiss();
		const after = await shown();
		expect([after.success, after.error]).toEqual([before.success, before.error]);
		expect(after.rows).toEqual(before.rows);
		expect(backupBodies()).toEqual([]);
	});

	test('OK posts the action and the file name, marks that row alone while it runs, and does not reload the list', async () => {
		const before = await shown();
		const name = before.rows[1].name;
		h.engine.clearRequests();
		await h.engine.set({ latencyMs: 1500 });
		try {
			await clickRestore(1);
			await h.page.alert.waitFor();
			await h.page.alert.accept();
			const busy = await waitForShown((s) => s.rows[1].button === 'Restoring...', 'the row to read "Restoring..."');
			expect(busy.rows.map((r) => [r.button, r.disabled])).toEqual(before.rows.map((r, i) => (i === 1 ? ['Restoring...', true] : ['Restore', false])));
			expect([busy.success, busy.error]).toEqual([null, null]);
		} finally {
			await h.engine.set({ latencyMs: 0 });
		}
		const page = await waitForShown((s) => s.success !== null, 'the restore notice');
		expect(page.success).toBe(`Restored from ${name}`);
		expect(page.rows.map((r) => [r.button, r.disabled])).toEqual(before.rows.map(() => ['Restore', false]));
		expect(backupBodies()).toEqual([JSON.stringify({ action: 'restore', filename: name })]);

		// A reload after the restore would have gone out before this one.
		await clickAction('Refresh List');
		await waitForBodies(2, 'the list request');
		expect(backupBodies().slice(1)).toEqual([LIST]);
		await waitForShown((s) => s.rows.length === before.rows.length, 'the rows after the reload');
	});

	test('a failed restore shows the engine\'s text, else "Restore failed"', async () => {
		try {
			for (const [answer, text] of [
				['fail404', 'Not found'],
				[{ status: 200, type: 'application/json', body: '{"success":false,"code":"X"}' }, 'Restore failed']
			]) {
				await h.engine.set({ answers: { '/tools/backup': answer } });
				await clickRestore(0);
				await h.page.alert.waitFor();
				await h.page.alert.accept();
				const page = await waitForShown((s) => s.error === text && s.rows[0].button === 'Restore', `the error notice "${text}"`);
				expect([page.error, page.success]).toEqual([text, null]);
			}
		} finally {
			await h.engine.set({ answers: {} });
		}
	});

});

describe('work that takes longer than a health check may', () => {
	// Past the 8 s limit of every other request; the engine is still working.
	const SLOW_MS = 12000;
	// Longer than a health check is waited for.
	const HUNG_HEALTH_MS = 20000;
	const posted = (text) => h.engine.requests.find((r) => r.method === 'POST' && r.path === '/tools/backup' && r.text === text);
	const engineRow = () => h.page.evaluate(() => [...document.querySelectorAll('aside span')].map((s) => s.textContent.trim()).find((t) => t.startsWith('Engine:')) ?? null);

	/** From the page's own record, once it reads done: that reading and every change before it, each { at, reading }. */
	const readUntil = (done, message) => watchedUntil(h, done, message, 2 * SLOW_MS + 15000);
	/** The page's own fetch of /tools/backup with this body. */
	const sent = async (text) => (await fetchesTo(h, '/tools/backup')).find((f) => f.body === text);

	test('a backup the engine makes in 12 s reads "Creating..." all along, then the notice and the reloaded list; a health check meanwhile still gives up at 8 s', async () => {
		await waitForShown((s) => s.rows.length > 0 && !s.create.disabled, 'the page at rest', 25000);
		const count = h.engine.state.backups.length;
		await recordFetches(h);
		h.engine.clearRequests();
		await h.engine.set({ latencies: { '/tools/backup': SLOW_MS, '/health': HUNG_HEALTH_MS } });
		let create;
		try {
			await clickAction('Create Backup');
			// Every change of the page from here on, timed by the page.
			await watchReadings(h, readPage);
			create = await waitFor(() => posted(CREATE), { timeout: SLOW_MS + 5000, message: 'the create request' });
			// Only the create is slow: the list after it answers at once.
			await h.engine.set({ latencies: { '/health': HUNG_HEALTH_MS } });
			const { last, readings } = await readUntil((s) => s.success !== null || s.error !== null, 'the end of the create');
			expect([last.reading.success, last.reading.error]).toEqual(['Backup created successfully', null]);
			expect(create.endedAt - create.at).toBeGreaterThanOrEqual(SLOW_MS - 50);
			const busy = readings.slice(0, -1);
			expect(busy.length).toBeGreaterThan(0);
			expect(busy.map(({ reading }) => reading.create.title)).toEqual(busy.map(() => 'Creating...'));
			// Busy still, well past the short limit, from when the page sent the create.
			const page = await sent(CREATE);
			expect(last.at - page.start).toBeGreaterThan(9000);

			const listed = await waitForShown((s) => s.rows.length === count + 1, 'the new backup in the list');
			expect(listed.rows[0].name).toBe(h.engine.state.backups.at(-1).filename);
			expect(backupBodies().slice(0, 2)).toEqual([CREATE, LIST]);

			// A health check the page started while the engine was making the backup
			// was given up by the page at its own limit, timed as the page timed it.
			const check = await waitFor(
				async () => (await fetchesTo(h, '/health')).find((f) => f.start >= page.start && f.start < page.end && f.end !== null),
				{ timeout: HUNG_HEALTH_MS, message: 'a health check during the create to end' }
			);
			expect(check.outcome).toBe('aborted');
			expect(check.end - check.start).toBeGreaterThanOrEqual(7500);
			expect(check.end - check.start).toBeLessThan(10000);
		} finally {
			await h.engine.set({ latencies: {} });
		}
		await waitFor(async () => (await engineRow()) === 'Engine: running', { timeout: 25000, message: 'the engine back to running' });
	}, 90000);

	test('a restore the engine takes 12 s for reads "Restoring..." all along, then "Restored from <file>"', async () => {
		const before = await waitForShown((s) => s.rows.length > 1 && s.rows.every((r) => r.button === 'Restore'), 'the page at rest', 25000);
		const name = before.rows[1].name;
		const restore = JSON.stringify({ action: 'restore', filename: name });
		await recordFetches(h);
		h.engine.clearRequests();
		await h.engine.set({ latencies: { '/tools/backup': SLOW_MS } });
		let request;
		try {
			await clickRestore(1);
			await h.page.alert.waitFor();
			await h.page.alert.accept();
			await watchReadings(h, readPage);
			request = await waitFor(() => posted(restore), { timeout: SLOW_MS + 5000, message: 'the restore request' });
		} finally {
			await h.engine.set({ latencies: {} });
		}
		const { last, readings } = await readUntil((s) => s.success !== null || s.error !== null, 'the end of the restore');
		expect([last.reading.success, last.reading.error]).toEqual([`Restored from ${name}`, null]);
		expect(request.endedAt - request.at).toBeGreaterThanOrEqual(SLOW_MS - 50);
		const busy = readings.slice(0, -1);
		expect(busy.length).toBeGreaterThan(0);
		expect(busy.map(({ reading }) => reading.rows.find((r) => r.name === name)?.button)).toEqual(busy.map(() => 'Restoring...'));
		expect(last.at - (await sent(restore)).start).toBeGreaterThan(9000);
		expect(last.reading.rows.map((r) => r.button)).toEqual(before.rows.map(() => 'Restore'));
	}, 90000);
});

describe('the Auto-Backup card', () => {
	const switchLook = () =>
		h.page.evaluate(() => {
			const pill = document.querySelector('main button[role="switch"]');
			const knob = pill.querySelector('span');
			const p = pill.getBoundingClientRect();
			const k = knob.getBoundingClientRect();
			return {
				pill: [p.width, p.height, getComputedStyle(pill).backgroundColor],
				knob: [k.width, k.height, k.left - p.left, k.top - p.top, getComputedStyle(knob).backgroundColor]
			};
		});
	const looks = (on) => ({
		pill: [40, 24, on ? 'rgb(46, 117, 182)' : 'rgb(37, 42, 58)'],
		knob: [16, 16, on ? 20 : 4, 4, 'rgb(255, 255, 255)']
	});
	const settled = async (on) => {
		let look;
		await waitFor(async () => JSON.stringify((look = await switchLook())) === JSON.stringify(looks(on)), { timeout: 3000, message: 'the switch to settle' }).catch(() => {});
		return look;
	};

	test('the switch shows the interval field (24, 1 to 168); neither sends anything, and both are reset on reopening', async () => {
		await reopen();
		await waitForShown((s) => s.rows.length > 0, 'the list');
		let page = await shown();
		expect([page.autoBackup, page.toggleLabel, page.interval]).toEqual(['false', 'Toggle auto-backup', null]);
		expect(await settled(false)).toEqual(looks(false));

		h.engine.clearRequests();
		const storage = () => h.page.evaluate(() => JSON.stringify(Object.entries(localStorage).sort()));
		const stored = await storage();
		const driver = h.page.webdriver();
		await driver.findElement(By.css('main button[aria-label="Toggle auto-backup"]')).click();
		page = await waitForShown((s) => s.interval !== null, 'the interval field');
		expect([page.autoBackup, page.interval]).toEqual(['true', { value: '24', min: '1', max: '168', label: 'Interval (hours)' }]);
		expect(await settled(true)).toEqual(looks(true));

		await driver.findElement(By.id('backup-interval')).click();
		await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys('168', Key.TAB).perform();
		expect((await shown()).interval.value).toBe('168');
		expect(h.engine.requests.filter((r) => r.method !== 'OPTIONS' && !['/health', '/tools/status'].includes(r.path))).toEqual([]);
		expect(await storage()).toBe(stored);

		await reopen();
		page = await shown();
		expect([page.autoBackup, page.interval]).toEqual(['false', null]);
		await driver.findElement(By.css('main button[aria-label="Toggle auto-backup"]')).click();
		expect((await waitForShown((s) => s.interval !== null, 'the interval field')).interval.value).toBe('24');
	});
});

describe('a list longer than the page draws', () => {
	/**
	 * Loads the list by "Refresh List" and reads the page once that load has
	 * ended: the request reached the engine and the page, watched in itself
	 * (reading hundreds of rows on every poll would slow its drawing down), no
	 * longer reads "Loading backups...".
	 */
	async function refreshed() {
		h.engine.clearRequests();
		await clickAction('Refresh List');
		await waitForBodies(1, 'the list request');
		await h.page.waitFor(() => ![...document.querySelectorAll('main p')].some((p) => p.textContent.trim() === 'Loading backups...'), {
			message: 'the list load to end'
		});
		return shown();
	}

	test.each([
		[600, 'Showing 500 of 600 backups'],
		[500, null]
	])('%i backups: the first 500 drawn, and the line %j under them', async (count, line) => {
		const kept = h.engine.state.backups;
		h.engine.state.backups = Array.from({ length: count }, (_, i) =>
			entry(`bk-${String(i).padStart(4, '0')}`, 1, 2, new Date(Date.UTC(2025, 0, 1, 0, i)).toISOString())
		);
		try {
			const page = await refreshed();
			expect(backupBodies()).toEqual([LIST]);
			expect(page.rows[0]?.name).toBe(`bk-${String(count - 1).padStart(4, '0')}`);
			expect(page.rows).toHaveLength(500);
			const shownLine = await h.page.evaluate(() => document.querySelector('main [data-testid="shown-part"]')?.textContent.trim() ?? null);
			expect(shownLine).toBe(line);
		} finally {
			h.engine.state.backups = kept;
		}
		expect((await refreshed()).rows).toHaveLength(kept.length);
	});
});

describe('with the engine gone', () => {
	test('the actions are disabled and the rows stay; a restore fails with the client\'s text; running again loads the list once', async () => {
		await reopen();
		const before = await waitForShown((s) => s.rows.length > 0, 'the list');
		await engineDown();
		try {
			const page = await waitForShown((s) => s.create.disabled && s.refreshDisabled, 'the actions to be disabled', 25000);
			expect(page.rows).toEqual(before.rows);

			await clickRestore(0);
			await h.page.alert.waitFor();
			await h.page.alert.accept();
			const failed = await waitForShown((s) => s.error !== null, 'the restore to fail');
			expect([failed.error, failed.success]).toEqual(['Sidecar connection failed', null]);

			// Opened while the engine is down: nothing to show and nothing asked.
			await reopen();
			expect((await shown()).history).toEqual(['No backups yet', 'Create your first backup above']);
		} finally {
			h.engine.clearRequests();
			await engineUp();
		}
		const page = await waitForShown((s) => s.rows.length === before.rows.length, 'the list once the engine runs again', 25000);
		expect(page.rows.map((r) => r.name)).toEqual(before.rows.map((r) => r.name));
		expect(page.create.disabled).toBe(false);
		const listedAt = h.engine.requests.find((r) => r.path === '/tools/backup').at;
		await waitFor(() => healthChecksSince(listedAt) >= 1, { timeout: checksWithin(1), message: 'a health check after the list' });
		expect(backupBodies()).toEqual([LIST]);
		// Three waits on health checks and one on the restore: on a busy machine they may add up past the usual minute.
	}, 120000);
});
