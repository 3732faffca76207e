// The reports page in the running program: the engine's compliance report and
// the report the page builds itself when that fails, the report view, and the
// JSON export as a real download into the user's download folder. The program
// runs in Tokyo time (UTC+9), so local and UTC dates differ after local midnight.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { describe, expect, test } from 'vitest';
import { useE2E, waitFor } from '../harness/index.js';
import { ensureSignedIn, openPage, waitForReading } from '../harness/pages.js';

const ACCOUNT = { email: 'ada@example.com', password: 'analytical-engine-1', display_name: 'Ada Lovelace' };
const h = useE2E('reports', {
	cloud: { accounts: [ACCOUNT] },
	engine: { seed: 'small' },
	env: { TZ: 'Asia/Tokyo' },
	home: { '.config/user-dirs.dirs': 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n' }
});

// An engine report with members in an order of its own, one the page does not
// know, and texts that would be markup if the page rendered them as such.
const ENGINE_ANSWER = `{"success":true,"data":{"summary":{"chain_valid":true,"total_memories":2500000,"encryption":"<b>AES-256-GCM</b>","chain_length":1500,"pii_detection":true,"total_receipts":12,"zeta":null},"framework":"gdpr","generated_at":"2025-06-30T15:05:00.000Z","controls":[{"id":"encryption-at-rest","status":"pass"},{"id":"<img src=x onerror=\\"window.__injected=1\\">","status":"fail"}],"period_days":90,"notes":"ünïcødé ✓"}}`;
const ENGINE_REPORT = JSON.parse(ENGINE_ANSWER).data;
const engineReport = { status: 200, type: 'application/json', body: ENGINE_ANSWER };

const STATUS = { memory: { working: 3, episodic: 5, semantic: 2 }, audit: { chain_length: 40, chain_valid: true } };

// --- moving about ------------------------------------------------------------------

const pathname = () => h.page.evaluate(() => location.pathname);

const signIn = () => ensureSignedIn(h, ACCOUNT);
const open = (path, title) => openPage(h, path, title);

const choose = (id, value) => h.page.webdriver().findElement(By.css(`#${id} option[value="${value}"]`)).click();
const clickButton = (text) => h.page.webdriver().findElement(By.xpath(`//main//button[normalize-space()='${text}']`)).click();

// --- what the page shows -------------------------------------------------------------

const shown = () =>
	h.page.evaluate(() => {
		const main = document.querySelector('main');
		const text = (el) => el?.textContent.trim() ?? null;
		const buttons = [...main.querySelectorAll('button')];
		const generate = buttons.find((b) => ['Generate', 'Generating...'].includes(text(b)));
		const view = main.querySelector('[data-testid="report-view"]');
		const tile = (id) => {
			const [value, label] = view.querySelectorAll(`[data-testid="${id}"] p`);
			return [text(label), text(value), getComputedStyle(value).color];
		};
		const frameworkSelect = document.getElementById('rpt-framework');
		const periodSelect = document.getElementById('rpt-period');
		return {
			frameworks: [...frameworkSelect.options].map((o) => [o.value, text(o)]),
			periods: [...periodSelect.options].map((o) => [o.value, text(o)]),
			selected: [frameworkSelect.value, periodSelect.value],
			generate: { text: text(generate), disabled: generate.disabled, spinning: !!generate.querySelector('svg.animate-spin') },
			exportShown: buttons.some((b) => text(b) === 'Export JSON'),
			hint: [...main.querySelectorAll('p')].some((p) => text(p) === 'Start the engine to generate reports'),
			error: text(main.querySelector('[role="alert"]')),
			placeholder: [...main.querySelectorAll('p')].some((p) => text(p) === 'Generate a report to see preview'),
			view: view && {
				heading: text(view.querySelector('h2')),
				generated: text(view.querySelector('[data-testid="report-generated"]')),
				period: text(view.querySelector('h2').parentElement.nextElementSibling),
				tiles: ['tile-total-memories', 'tile-audit-receipts', 'tile-chain-integrity', 'tile-encryption'].map(tile),
				posture: [...view.querySelectorAll('[data-testid="security-posture"] li')].map((li) => [text(li), li.children[1].children.length]),
				heading3: text(view.querySelector('h3'))
			},
			injected: window.__injected ?? null
		};
	});

const waitForShown = (accept, message, timeout) => waitForReading(shown, accept, message, timeout);

const GREEN = 'rgb(93, 196, 125)';
const RED = 'rgb(232, 93, 109)';
const POSTURE_REST = ['PII Detection', 'ZLR Monitoring', 'Merkle Chain', 'Canary Tokens', 'Dravel PII Filter'].map((t) => [t, 0]);

/** Generates with the engine answering as set, and waits until the generation is over. */
async function generate() {
	h.engine.clearRequests();
	await clickButton('Generate');
	await waitFor(() => h.engine.requests.some((r) => r.path === '/tools/enterprise'), { message: 'the report request' });
	return waitForShown((s) => s.generate.text === 'Generate' && (s.view !== null || s.error !== null), 'the generation to end');
}

/** The report requests of one generation, in the order they came (health checks left out). */
function reportRequests() {
	const requests = h.engine.requests.filter((r) => r.method !== 'OPTIONS' && r.path !== '/health');
	const first = requests.findIndex((r) => r.path === '/tools/enterprise');
	const status = requests.findIndex((r, i) => i > first && r.path === '/tools/status');
	const receipt = requests.findIndex((r) => r.path.startsWith('/tools/receipt'));
	return { first, status, receipt, enterprise: requests[first] };
}

// --- the download folder ------------------------------------------------------------

const DOWNLOADS = 'Downloads';
const utcToday = () => new Date().toISOString().slice(0, 10);

/** Clicks "Export JSON" and returns the one file that lands in the download folder. */
async function exportReport() {
	h.home.remove(DOWNLOADS);
	const days = [utcToday()];
	await clickButton('Export JSON');
	const folder = h.home.path(DOWNLOADS);
	const name = await waitFor(
		() => {
			const names = existsSync(folder) ? readdirSync(folder) : [];
			return names.length === 1 && !names[0].endsWith('.wkdownload') ? names[0] : null;
		},
		{ timeout: 15000, message: 'one saved file in the download folder' }
	);
	days.push(utcToday());
	// The download is renamed into place once written; give the last bytes a moment to land.
	const bytes = await waitFor(() => readFileSync(path.join(folder, name)), { message: `${name} to be readable` });
	return { name, text: bytes.toString('utf8'), days };
}

const nameFor = (framework, days) => days.map((day) => `korvane-report-${framework}-${day}.json`);

// --- the suite --------------------------------------------------------------------------

describe('the engine\'s report', () => {
	test('the page opens with the selections, no report and a placeholder', async () => {
		await signIn();
		await open('/reports', 'Reports');
		expect(await shown()).toMatchObject({
			frameworks: [['general', 'General'], ['gdpr', 'GDPR'], ['hipaa', 'HIPAA'], ['sox', 'SOX'], ['eu_ai_act', 'EU AI Act']],
			periods: [['7', '7 days'], ['30', '30 days'], ['90', '90 days'], ['365', '365 days']],
			selected: ['general', '30'],
			generate: { text: 'Generate', disabled: false },
			exportShown: false,
			hint: false,
			error: null,
			placeholder: true,
			view: null
		});
	});

	test('"Generate" posts the framework and `days` as a number, and shows the report as text', async () => {
		await choose('rpt-framework', 'gdpr');
		await choose('rpt-period', '90');
		await h.engine.set({ answers: { '/tools/enterprise': engineReport } });
		const page = await generate();
		expect(reportRequests().enterprise.text).toBe('{"action":"compliance_report","framework":"gdpr","days":90}');
		expect(h.engine.requests.filter((r) => r.path.startsWith('/tools/receipt'))).toEqual([]);
		expect(page.view).toEqual({
			heading: 'GDPR Report',
			// 15:05 UTC is five past midnight in Tokyo.
			generated: 'Jul 1, 2025, 12:05 AM',
			period: 'Period: 90 days',
			tiles: [
				['Total Memories', '2.5M', 'rgb(226, 232, 240)'],
				['Audit Receipts', '1.5K', 'rgb(226, 232, 240)'],
				['Chain Integrity', 'Valid', GREEN],
				['Encryption', 'Active', GREEN]
			],
			posture: [['<b>AES-256-GCM</b>', 0], ...POSTURE_REST],
			heading3: 'Security Posture'
		});
		expect([page.exportShown, page.placeholder, page.error, page.injected]).toEqual([true, false, null, null]);
	});

	test('"Export JSON" saves the report with every member in the engine\'s order, two-space indented, no final newline', async () => {
		const file = await exportReport();
		expect(nameFor('gdpr', file.days)).toContain(file.name);
		expect(file.text).toBe(JSON.stringify(ENGINE_REPORT, null, 2));
		expect(file.text.endsWith('}')).toBe(true);
	});

	test.each([
		['sox', '7', 'SOX Report', 'Period: 7 days'],
		['eu_ai_act', '365', 'EU_AI_ACT Report', 'Period: 365 days'],
		['general', '30', 'General Report', 'Period: 30 days']
	])('choosing %s and %s days afterwards relabels the view (%s) and the file name; the figures stay', async (framework, days, heading, period) => {
		const before = (await shown()).view;
		await choose('rpt-framework', framework);
		await choose('rpt-period', days);
		const page = await waitForShown((s) => s.view?.heading === heading, `the heading "${heading}"`);
		expect(page.view).toEqual({ ...before, heading, period });
		const file = await exportReport();
		expect(nameFor(framework, file.days)).toContain(file.name);
		expect(JSON.parse(file.text)).toEqual(ENGINE_REPORT);
	});
});

describe('the report built by the page', () => {
	test('after a failed report: status, then receipts; the report from the example, in the file\'s order', async () => {
		await h.engine.set({ answers: { '/tools/enterprise': 'fail500' }, statusRecord: STATUS });
		await choose('rpt-framework', 'hipaa');
		await choose('rpt-period', '30');
		const started = Date.now();
		const page = await generate();
		const order = reportRequests();
		expect(order.first).toBeGreaterThanOrEqual(0);
		expect(order.status).toBeGreaterThan(order.first);
		expect(order.receipt).toBeGreaterThan(order.status);
		// Without an identifier: no query at all.
		expect(h.engine.requests.find((r) => r.path.startsWith('/tools/receipt')).path).toBe('/tools/receipt');
		expect(page.view).toMatchObject({
			heading: 'HIPAA Report',
			period: 'Period: 30 days',
			tiles: [
				['Total Memories', '10', 'rgb(226, 232, 240)'],
				['Audit Receipts', '40', 'rgb(226, 232, 240)'],
				['Chain Integrity', 'Valid', GREEN],
				['Encryption', 'Active', GREEN]
			],
			posture: [['AES-256-GCM', 0], ...POSTURE_REST]
		});
		expect(page.error).toBe(null);

		const file = await exportReport();
		const report = JSON.parse(file.text);
		expect(report.generated_at).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
		expect(Date.parse(report.generated_at)).toBeGreaterThanOrEqual(started - 1000);
		expect(Date.parse(report.generated_at)).toBeLessThanOrEqual(Date.now());
		expect(file.text).toBe(
			JSON.stringify(
				{
					framework: 'hipaa',
					period_days: 30,
					generated_at: report.generated_at,
					summary: { total_memories: 10, chain_length: 40, chain_valid: true, encryption: 'AES-256-GCM', pii_detection: true, total_receipts: h.engine.state.receipts.length }
				},
				null,
				2
			)
		);
	});

	test.each([
		['a status without `audit`', { memory: { working: 1, episodic: 1, semantic: 1 } }, ['3', '0', 'Broken', RED], 'AES-256-GCM'],
		['a chain of 1,500 that does not verify', { memory: {}, audit: { chain_length: 1500, chain_valid: false } }, ['0', '1.5K', 'Broken', RED], 'AES-256-GCM'],
		['counts only under `memory_counts`', { memory_counts: { working: 4, episodic: 4, semantic: 4 }, audit: { chain_length: 2, chain_valid: true } }, ['0', '2', 'Valid', GREEN], 'AES-256-GCM'],
		['an encryption mode of its own', { encryption: { mode: 'XChaCha20-Poly1305' } }, ['0', '0', 'Broken', RED], 'XChaCha20-Poly1305']
	])('%s', async (_name, statusRecord, [total, chain, integrity, colour], encryption) => {
		await h.engine.set({ answers: { '/tools/enterprise': 'fail500' }, statusRecord });
		const page = await generate();
		expect(page.view.tiles.slice(0, 3)).toEqual([
			['Total Memories', total, 'rgb(226, 232, 240)'],
			['Audit Receipts', chain, 'rgb(226, 232, 240)'],
			['Chain Integrity', integrity, colour]
		]);
		expect(page.view.posture[0]).toEqual([encryption, 0]);
	});

	test('report and status both failing: "Failed to generate report" and no report; the receipts were asked for all the same', async () => {
		await h.engine.set({ answers: { '/tools/enterprise': 'fail500', '/tools/status': 'fail500' }, statusRecord: null });
		const page = await generate();
		expect(page).toMatchObject({ error: 'Failed to generate report', view: null, exportShown: false, placeholder: true });
		expect(h.engine.requests.some((r) => r.path === '/tools/receipt')).toBe(true);
		expect(await h.page.evaluate(() => getComputedStyle(document.querySelector('main [role="alert"] p')).color)).toBe(RED);

		// The next generation empties the error.
		await h.engine.set({ answers: { '/tools/enterprise': engineReport } });
		const next = await generate();
		expect([next.error, next.view?.tiles[0][1]]).toEqual([null, '2.5M']);
	});

	test('while generating the button reads "Generating..." and is disabled, and neither report nor placeholder shows', async () => {
		await h.engine.set({ answers: { '/tools/enterprise': engineReport }, latencyMs: 1500 });
		try {
			await clickButton('Generate');
			const page = await waitForShown((s) => s.generate.text === 'Generating...', '"Generating..."');
			expect(page).toMatchObject({ generate: { text: 'Generating...', disabled: true, spinning: true }, view: null, placeholder: false, exportShown: false });
		} finally {
			await h.engine.set({ latencyMs: 0 });
		}
		await waitForShown((s) => s.view !== null, 'the report');
	});
});

describe('a report the engine takes long for', () => {
	test('answered after 12 s: "Generating..." all along, then the engine\'s report, not the one built here', async () => {
		const SLOW_MS = 12000;
		await waitForShown((s) => s.generate.text === 'Generate' && !s.generate.disabled, 'the page at rest', 25000);
		h.engine.clearRequests();
		await h.engine.set({ answers: { '/tools/enterprise': engineReport }, latencies: { '/tools/enterprise': SLOW_MS } });
		const readings = [];
		let page;
		try {
			await clickButton('Generate');
			page = await waitForReading(
				async () => {
					const reading = await shown();
					readings.push({ at: Date.now(), reading });
					return reading;
				},
				(s) => s.generate.text === 'Generate' && (s.view !== null || s.error !== null),
				'the generation to end',
				2 * SLOW_MS + 15000
			);
		} finally {
			await h.engine.set({ answers: {}, latencies: {} });
		}
		const { enterprise, receipt } = reportRequests();
		expect(enterprise.endedAt - enterprise.at).toBeGreaterThanOrEqual(SLOW_MS - 50);
		// Nothing was built here: the page's own report asks for the receipts (the
		// health checks' status requests go on meanwhile, so those tell nothing).
		expect(receipt).toBe(-1);
		expect(page.error).toBe(null);
		// The engine's own figures and time; the page's report would carry the fake engine's status.
		expect(page.view.generated).toBe('Jul 1, 2025, 12:05 AM');
		expect(page.view.tiles.map(([label, value]) => [label, value])).toEqual([
			['Total Memories', '2.5M'],
			['Audit Receipts', '1.5K'],
			['Chain Integrity', 'Valid'],
			['Encryption', 'Active']
		]);
		const busy = readings.filter(({ reading }) => reading.view === null && reading.error === null);
		expect(busy.map(({ reading }) => reading.generate.text)).toEqual(busy.map(() => 'Generating...'));
		expect(busy.at(-1).at - enterprise.at).toBeGreaterThan(9000);
	}, 90000);
});

describe('the date in the file name', () => {
	test('an export made just after local midnight east of UTC carries the UTC date, the day before', async () => {
		await h.engine.set({ answers: { '/tools/enterprise': engineReport }, statusRecord: null });
		await choose('rpt-framework', 'gdpr');
		await generate();
		// 00:05 on July 1st in Tokyo: the page's clock is set there, its zone is the program's own.
		const local = await h.page.evaluate((at) => {
			const RealDate = Date;
			class FixedDate extends RealDate {
				constructor(...args) {
					super(...(args.length ? args : [at]));
				}
				static now() {
					return at;
				}
			}
			window.__realDate = RealDate;
			window.Date = FixedDate;
			const now = new Date();
			return { offset: now.getTimezoneOffset(), date: now.getDate(), month: now.getMonth() + 1 };
		}, Date.parse('2025-06-30T15:05:00Z'));
		try {
			expect(local).toEqual({ offset: -540, date: 1, month: 7 });
			const file = await exportReport();
			expect(file.name).toBe('korvane-report-gdpr-2025-06-30.json');
		} finally {
			await h.page.evaluate(() => (window.Date = window.__realDate));
		}
	});
});

describe('with the engine gone', () => {
	test('"Generate" is disabled with the hint; the shown report stays and still exports', async () => {
		const before = (await shown()).view;
		await h.engine.set({ listening: false });
		try {
			const page = await waitForShown((s) => s.generate.disabled && s.hint, 'the hint line', 25000);
			expect(page.view).toEqual(before);
			const file = await exportReport();
			expect(nameFor('gdpr', file.days)).toContain(file.name);
			expect(file.text).toBe(JSON.stringify(ENGINE_REPORT, null, 2));
		} finally {
			await h.engine.set({ listening: true, answers: {} });
		}
		await waitForShown((s) => !s.generate.disabled && !s.hint, 'Generate to be back', 25000);
	});
});
