// The settings page in the running program: the engine's three settings read
// once per visit and written on each committed change, the "Saved" notice, the
// switches and key field that stay in the page, the telemetry opt-in kept in
// local storage across restarts, and the Security and Engine Status cards.
import { By, Key } from 'selenium-webdriver';
import { describe, expect, test } from 'vitest';
import { useE2E, waitFor } from '../harness/index.js';
import { ensureSignedIn, fetchesTo, openPage, recordFetches, revisit, waitForReading } from '../harness/pages.js';

const ACCOUNT = { email: 'ada@example.com', password: 'analytical-engine-1', display_name: 'Ada Lovelace' };
const h = useE2E('settings', { cloud: { accounts: [ACCOUNT] }, engine: { seed: 'small' } });

const TELEMETRY_KEY = 'korvane_telemetry_enabled';
const GREEN = 'rgb(93, 196, 125)';
const RED = 'rgb(232, 93, 109)';

// --- moving about ------------------------------------------------------------------

const pathname = () => h.page.evaluate(() => location.pathname);

const signIn = () => ensureSignedIn(h, ACCOUNT);
const open = (path, title) => openPage(h, path, title);

/** Leaves the settings page and comes back: a new visit. */
const reopen = () => revisit(h, '/settings', 'Settings');

// --- what the page shows -------------------------------------------------------------

const shown = () =>
	h.page.evaluate(() => {
		const main = document.querySelector('main');
		const text = (el) => el?.textContent.trim() ?? null;
		const select = document.getElementById('ai-model');
		const key = document.getElementById('api-key');
		const slider = document.getElementById('decay-rate');
		const ttl = document.getElementById('wm-ttl');
		const card = (heading) => [...main.querySelectorAll('section')].find((s) => text(s.querySelector('h2')) === heading);
		const rows = (heading) => {
			const section = card(heading);
			return section ? [...section.querySelectorAll('dl > div')].map((row) => [text(row.querySelector('dt')), text(row.querySelector('dd')), getComputedStyle(row.querySelector('dd')).color]) : null;
		};
		const saved = [...main.querySelectorAll('[role="status"]')].find((el) => text(el) === 'Saved');
		return {
			cards: [...main.querySelectorAll('section h2')].map(text),
			model: { value: select.value, index: select.selectedIndex, options: [...select.options].map((o) => [o.value, text(o)]) },
			apiKey: key && { value: key.value, type: key.type, placeholder: key.placeholder, note: text(key.nextElementSibling) },
			decay: { value: slider.value, label: text(document.querySelector('label[for="decay-rate"]')), min: slider.min, max: slider.max, step: slider.step },
			ttl: { value: ttl.value, min: ttl.min, max: ttl.max },
			switches: Object.fromEntries(
				[...main.querySelectorAll('button[role="switch"]')].map((b) => [
					text(b.parentElement.querySelector('p')),
					{ on: b.getAttribute('aria-checked') === 'true', disabled: b.disabled, label: b.getAttribute('aria-label') }
				])
			),
			security: rows('Security'),
			engineStatus: rows('Engine Status'),
			saved: !!saved
		};
	});

const waitForShown = (accept, message, timeout) => waitForReading(shown, accept, message, timeout);

const driver = () => h.page.webdriver();
const chooseModel = (value) => driver().findElement(By.css(`#ai-model option[value="${value}"]`)).click();
const clickSwitch = (title) =>
	driver().findElement(By.xpath(`//main//div[p[normalize-space()='${title}']]/following-sibling::button[@role='switch']`)).click();

/** Replaces a field's text as a user would (select all, type), then commits with `keys`. */
async function typeOver(id, text, ...keys) {
	await driver().findElement(By.id(id)).click();
	const actions = driver().actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL);
	await (text === '' ? actions.sendKeys(Key.BACK_SPACE) : actions.sendKeys(text)).sendKeys(...keys).perform();
}

// --- what reached the engine ----------------------------------------------------------

const configReads = () => h.engine.requests.filter((r) => r.method === 'GET' && r.path.startsWith('/tools/config')).map((r) => r.path);
const configWrites = () => h.engine.requests.filter((r) => r.method === 'POST' && r.path === '/tools/config').map((r) => r.text);
const healthChecksSince = (at) => h.engine.requests.filter((r) => r.path === '/tools/status' && r.at > at).length;
const waitForWrites = (count) => waitFor(() => configWrites().length >= count, { message: `${count} config write(s)` });

/** Counts every appearance of the "Saved" notice from now on. */
const countSavedNotices = () =>
	h.page.evaluate(() => {
		window.__savedShown = 0;
		new MutationObserver((records) => {
			for (const record of records)
				for (const node of record.addedNodes) if (node.nodeType === 1 && node.textContent.trim() === 'Saved') window.__savedShown++;
		}).observe(document.querySelector('main'), { childList: true, subtree: true });
	});
const savedNotices = () => h.page.evaluate(() => window.__savedShown);

const storage = () => h.page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));

// --- the suite --------------------------------------------------------------------------

describe('the engine settings', () => {
	test('opening the page reads them once with a plain GET and shows them; the next opening reads again', async () => {
		await signIn();
		h.engine.clearRequests();
		await open('/settings', 'Settings');
		// The engine's record comes with the health check begun as the engine was
		// found running, which may still be under way when the settings are read.
		const page = await waitForShown((s) => s.model.value === 'gemini' && s.engineStatus !== null, 'the engine\'s model and its record');
		expect(page).toMatchObject({
			cards: ['General', 'AI Model (QDX Engine)', 'Memory Engine', 'Security', 'Telemetry', 'Engine Status'],
			model: {
				index: 2,
				options: [
					['claude', 'Claude (Anthropic)'],
					['openai', 'GPT (OpenAI)'],
					['gemini', 'Gemini (Google)'],
					['grok', 'Grok (xAI)'],
					['deepseek', 'DeepSeek'],
					['local', 'Local Only (no AI calls)']
				]
			},
			decay: { value: '0.25', label: 'Decay Rate (0.25)', min: '0.01', max: '1', step: '0.01' },
			ttl: { value: '12', min: '1', max: '168' },
			apiKey: { value: '', type: 'password', note: 'Used for QDX depth decisions only. Stored locally.' },
			saved: false
		});
		expect(configReads()).toEqual(['/tools/config']);
		const readAt = h.engine.requests.find((r) => r.path === '/tools/config').at;
		await waitFor(() => healthChecksSince(readAt) >= 1, { timeout: 15000, message: 'a health check after the read' });
		expect(configReads()).toEqual(['/tools/config']);

		await reopen();
		await waitFor(() => configReads().length === 2, { message: 'the second read' });
		expect(configReads()).toEqual(['/tools/config', '/tools/config']);
		expect(configWrites()).toEqual([]);
	});

	test.each([
		['only decay_rate', { decay_rate: 0.25 }, { model: ['claude', 0], decay: ['0.25', 'Decay Rate (0.25)'], ttl: '24', apiKey: true }],
		['an unknown model', { ai_model: 'mistral-large', working_memory_ttl_hours: 72 }, { model: ['', -1], decay: ['0.1', 'Decay Rate (0.10)'], ttl: '72', apiKey: true }],
		['nulls beside a value', { ai_model: null, decay_rate: 0.4, working_memory_ttl_hours: null }, { model: ['claude', 0], decay: ['0.4', 'Decay Rate (0.40)'], ttl: '24', apiKey: true }],
		['a TTL of 0, kept', { ai_model: 'local', decay_rate: null, working_memory_ttl_hours: 0 }, { model: ['local', 5], decay: ['0.1', 'Decay Rate (0.10)'], ttl: '0', apiKey: false }]
	])('an answer with %s shows the defaults for the rest', async (_name, config, expected) => {
		h.engine.state.config = config;
		await reopen();
		const page = await waitForShown(
			(s) => s.ttl.value === expected.ttl && s.decay.value === expected.decay[0] && s.model.index === expected.model[1],
			'the answer on screen'
		);
		expect([page.model.value, page.model.index]).toEqual(expected.model);
		expect([page.decay.value, page.decay.label]).toEqual(expected.decay);
		expect(page.apiKey !== null).toBe(expected.apiKey);
	});
});

describe('writing a setting', () => {
	test('the slider sends nothing while it is dragged, then one write with the released value', async () => {
		h.engine.state.config = { decay_rate: 0.1, working_memory_ttl_hours: 24, ai_model: 'claude' };
		await reopen();
		await waitForShown((s) => s.decay.value === '0.1', 'the slider at 0.10');
		h.engine.clearRequests();
		const slider = await driver().findElement(By.id('decay-rate'));
		const { width } = await slider.getRect();
		// Offsets are from the slider's centre.
		await driver().actions().move({ origin: slider, x: Math.round(-width * 0.2) }).press().move({ origin: slider, x: Math.round(width * 0.1), duration: 200 }).perform();
		let page;
		try {
			page = await waitForShown((s) => Number(s.decay.value) > 0.5, 'the slider to follow the drag');
			expect(page.decay.label).toBe(`Decay Rate (${Number(page.decay.value).toFixed(2)})`);
			expect(configWrites()).toEqual([]);
		} finally {
			await driver().actions().release().perform();
		}
		await waitForWrites(1);
		page = await waitForShown((s) => s.saved, '"Saved"');
		const released = Number(page.decay.value);
		expect(configWrites()).toEqual([`{"key":"decay_rate","value":${released}}`]);
		expect(h.engine.state.config.decay_rate).toBe(released);
	});

	test.each([
		['500 and Enter sends 500', '500', [Key.ENTER], 500, '500', true],
		['12.7 and Enter sends 12', '12.7', [Key.ENTER], 12, '12', true],
		['36 and leaving the field sends 36', '36', [Key.TAB], 36, '36', true],
		['a spinner step up from 36 sends 37', null, [Key.ARROW_UP], 37, '37', true],
		['an empty field left sends null, which the engine refuses', '', [Key.TAB], null, '', false]
	])('the TTL field: %s', async (_name, text, keys, value, after, accepted) => {
		await waitForShown((s) => !s.saved, 'no "Saved" notice', 5000);
		h.engine.clearRequests();
		if (text === null) {
			await driver().findElement(By.id('wm-ttl')).click();
			await driver().actions().sendKeys(...keys).perform();
		} else {
			await typeOver('wm-ttl', text, ...keys);
		}
		await waitForWrites(1);
		expect(configWrites()).toEqual([JSON.stringify({ key: 'working_memory_ttl_hours', value })]);
		const page = await waitForShown((s) => s.ttl.value === after, `the field to read "${after}"`);
		if (accepted) expect((await waitForShown((s) => s.saved, '"Saved"')).saved).toBe(true);
		else expect(page.saved).toBe(false);
	});

	test('"Saved" floats at the top right for 2 seconds after a success', async () => {
		await waitForShown((s) => !s.saved, 'no "Saved" notice', 5000);
		h.engine.clearRequests();
		await chooseModel('openai');
		await waitForWrites(1);
		expect(configWrites()).toEqual(['{"key":"ai_model","value":"openai"}']);
		const sentAt = h.engine.requests.find((r) => r.method === 'POST').at;
		await waitForShown((s) => s.saved, '"Saved"');
		const box = await h.page.evaluate(() => {
			const el = [...document.querySelectorAll('main [role="status"]')].find((e) => e.textContent.trim() === 'Saved');
			const r = el.getBoundingClientRect();
			const style = getComputedStyle(el);
			return { top: r.top, right: window.innerWidth - r.right, position: style.position, z: style.zIndex, colour: style.color, icon: !!el.querySelector('svg') };
		});
		expect(box).toEqual({ top: 16, right: 16, position: 'fixed', z: '50', colour: GREEN, icon: true });
		await waitForShown((s) => !s.saved, '"Saved" to go', 6000);
		// The notice cannot have gone before 2 s from the moment the write reached the engine.
		expect(Date.now() - sentAt).toBeGreaterThanOrEqual(2000);
	});

	test('a failed write shows nothing and keeps the chosen value', async () => {
		await countSavedNotices();
		h.engine.clearRequests();
		await h.engine.set({ answers: { '/tools/config': 'fail500' } });
		try {
			await chooseModel('grok');
			await waitForWrites(1);
		} finally {
			await h.engine.set({ answers: {} });
		}
		await chooseModel('deepseek');
		await waitForShown((s) => s.saved, '"Saved" for the second write');
		expect(configWrites()).toEqual(['{"key":"ai_model","value":"grok"}', '{"key":"ai_model","value":"deepseek"}']);
		expect(await savedNotices()).toBe(1);
	});
});

describe('the API key', () => {
	test('"Local Only" hides it; its text is never sent nor stored, survives the round trip and is gone on reopening', async () => {
		const secret = 'sk-e2e-never-leaves-the-page';
		await waitForShown((s) => s.apiKey !== null, 'the API key field');
		expect((await shown()).apiKey.placeholder).toMatch(/^sk-/);
		await driver().findElement(By.id('api-key')).sendKeys(secret);
		h.engine.clearRequests();
		await chooseModel('local');
		await waitForWrites(1);
		expect(configWrites()).toEqual(['{"key":"ai_model","value":"local"}']);
		expect((await waitForShown((s) => s.apiKey === null, 'the key field to go')).model.value).toBe('local');

		await chooseModel('claude');
		expect((await waitForShown((s) => s.apiKey !== null, 'the key field to return')).apiKey.value).toBe(secret);
		const everything = JSON.stringify([h.engine.requests.map((r) => [r.path, r.text]), h.cloud.requests, await storage()]);
		expect(everything).not.toContain(secret);

		await reopen();
		expect((await waitForShown((s) => s.apiKey !== null, 'the key field')).apiKey.value).toBe('');
	});
});

describe('the page-only switches', () => {
	test('"Start on boot" and "Minimize to tray" flip and change nothing else; reopening shows off and on', async () => {
		let page = await shown();
		expect(page.switches['Start on boot']).toEqual({ on: false, disabled: false, label: 'Toggle auto-start' });
		expect(page.switches['Minimize to tray']).toEqual({ on: true, disabled: false, label: 'Toggle minimize to tray' });
		const before = await storage();
		h.engine.clearRequests();
		await clickSwitch('Start on boot');
		await clickSwitch('Minimize to tray');
		page = await waitForShown((s) => s.switches['Start on boot'].on && !s.switches['Minimize to tray'].on, 'both flipped');
		expect(await storage()).toEqual(before);
		expect(h.engine.requests.filter((r) => r.method === 'POST')).toEqual([]);
		expect(h.home.list('.config/autostart')).toEqual([]);

		await reopen();
		page = await shown();
		expect([page.switches['Start on boot'].on, page.switches['Minimize to tray'].on]).toEqual([false, true]);
	});
});

describe('the telemetry opt-in', () => {
	test('"Anonymous usage data" off writes "false" and disables "Detailed usage data", which keeps its value; on writes "true"', async () => {
		let page = await shown();
		expect(await storage()).not.toHaveProperty(TELEMETRY_KEY);
		expect(page.switches['Anonymous usage data']).toEqual({ on: true, disabled: false, label: null });
		expect(page.switches['Detailed usage data']).toEqual({ on: false, disabled: false, label: null });

		await clickSwitch('Detailed usage data');
		await clickSwitch('Anonymous usage data');
		page = await waitForShown((s) => !s.switches['Anonymous usage data'].on, 'the opt-in off');
		expect(page.switches['Detailed usage data']).toEqual({ on: true, disabled: true, label: null });
		expect((await storage())[TELEMETRY_KEY]).toBe('false');

		await clickSwitch('Anonymous usage data');
		page = await waitForShown((s) => s.switches['Anonymous usage data'].on, 'the opt-in on');
		expect(page.switches['Detailed usage data']).toEqual({ on: true, disabled: false, label: null });
		expect((await storage())[TELEMETRY_KEY]).toBe('true');
		// Nothing is ever queued, so nothing is sent.
		expect(h.cloud.requests.filter((r) => r.path === '/telemetry/events')).toEqual([]);
		expect(h.cloud.telemetry).toEqual([]);
	});

	test.each([
		['"false" stored, the switch is off', 'false', false],
		['"true" stored, the switch is on', 'true', true],
		['nothing stored, the switch is on', null, true]
	])('after a restart with %s', async (_name, stored, on) => {
		await h.page.evaluate(
			(key, value) => (value === null ? localStorage.removeItem(key) : localStorage.setItem(key, value)),
			TELEMETRY_KEY,
			stored
		);
		await h.restart();
		await signIn();
		await open('/settings', 'Settings');
		const page = await shown();
		expect(page.switches['Anonymous usage data'].on).toBe(on);
		expect(page.switches['Detailed usage data']).toEqual({ on: false, disabled: !on, label: null });
		expect((await storage())[TELEMETRY_KEY] ?? null).toBe(stored);
	});
});

describe('Security and Engine Status', () => {
	test('show the chain, the data folder and the engine record while it runs', async () => {
		const page = await waitForShown((s) => s.engineStatus !== null, 'the Engine Status card');
		expect(page.security).toEqual([
			['Encryption', 'AES-256-GCM Active', GREEN],
			['PII Detection', 'Dravel Active (14 patterns)', GREEN],
			['Anomaly Detection', 'ZLR Monitoring', GREEN],
			['Audit Chain', `Valid (${h.engine.state.receipts.length} receipts)`, GREEN],
			['Data Directory', h.engine.state.cwd, 'rgb(203, 213, 225)']
		]);
		expect(h.engine.state.cwd).toBe(`${h.home.path()}/.korvane`);
		expect(page.engineStatus).toEqual([
			['Version', '2.4.1', 'rgb(203, 213, 225)'],
			['Sidecar Port', String(h.engine.port), 'rgb(203, 213, 225)'],
			['Status', 'running', GREEN]
		]);
	});

	test('a record without project or version, and a chain that does not verify', async () => {
		await h.engine.set({ statusRecord: { audit: { chain_length: 3, chain_valid: false } } });
		try {
			const page = await waitForShown((s) => s.security[3][1].startsWith('Unverified'), 'the next health check', 15000);
			expect(page.security.slice(3)).toEqual([
				['Audit Chain', 'Unverified (3 receipts)', RED],
				['Data Directory', '~/.korvane/', 'rgb(203, 213, 225)']
			]);
			expect(page.engineStatus[0]).toEqual(['Version', '—', 'rgb(203, 213, 225)']);
		} finally {
			await h.engine.set({ statusRecord: null });
		}
	});

	test('with the engine gone: no card, no read, usable controls; a write shows nothing; running again reads once', async () => {
		h.engine.state.config = { decay_rate: 0.3, working_memory_ttl_hours: 10, ai_model: 'grok' };
		await h.engine.set({ answers: { '/health': 'fail500' } });
		let page;
		try {
			await waitForShown((s) => s.engineStatus === null, 'the Engine Status card to go', 25000);
			h.engine.clearRequests();
			await reopen();
			page = await shown();
			expect([page.model.value, page.decay.label, page.ttl.value]).toEqual(['claude', 'Decay Rate (0.10)', '24']);

			// Down for real: the write cannot reach it. The page's own outcome of
			// the write is awaited before the engine comes back, so that a write
			// still waiting for its connection cannot reach the engine's return.
			await h.engine.set({ listening: false });
			await countSavedNotices();
			await recordFetches(h);
			const writes = async () => (await fetchesTo(h, '/tools/config')).filter((f) => f.method === 'POST');
			const before = (await writes()).length;
			await chooseModel('openai');
			expect((await waitForShown((s) => s.model.value === 'openai', 'the choice')).model.value).toBe('openai');
			const ended = await waitFor(
				async () => {
					const done = (await writes()).slice(before).filter((f) => f.end !== null);
					return done.length > 0 && done;
				},
				{ timeout: 20000, message: 'the write to end' }
			);
			// A refused connection fails the fetch; one the page gave up on at its limit is aborted.
			expect(ended.map((f) => (f.outcome === 'aborted' ? 'failed' : f.outcome))).toEqual(['failed']);
			expect(configReads()).toEqual([]);
		} finally {
			await h.engine.set({ listening: true, answers: {} });
		}
		page = await waitForShown((s) => s.model.value === 'grok' && s.engineStatus !== null, 'the read once the engine runs', 25000);
		expect([page.decay.label, page.ttl.value]).toEqual(['Decay Rate (0.30)', '10']);
		expect(configReads()).toEqual(['/tools/config']);
		expect(configWrites()).toEqual([]);
		expect(await savedNotices()).toBe(0);
	});
});
