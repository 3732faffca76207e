// The audit trail page in the running program against the fake engine: the
// integrity card from the connection, the type chips, paging and its range,
// the receipt table, the side panel with its hash copies (read back from the X
// clipboard), and when the trail is loaded.
import { createHash } from 'node:crypto';
import { By } from 'selenium-webdriver';
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { decodePng, useE2E, waitFor } from '../harness/index.js';
import { ensureSignedIn, fetchesTo, recordFetches, routeTo as routeToPage, waitForReading } from '../harness/pages.js';
import { formatDateTime } from '../../../frontend/lib/format.ts';

const ACCOUNT = { email: 'ada@example.com', password: 'analytical-engine-1', display_name: 'Ada Lovelace' };
const h = useE2E('audit', { cloud: { accounts: [ACCOUNT] }, engine: { seed: 'small' } });

const RECEIPT_PATH = '/tools/receipt';
// One health check every 10 s; a change of the engine shows within two.
const ENGINE_CHANGE_MS = 25_000;
// How long the page waits for an engine answer to begin, and between two pieces of it.
const REQUEST_LIMIT_MS = 8_000;

// --- fixtures -------------------------------------------------------------------

const hash = (text) => createHash('sha256').update(text).digest('hex');

/** A chain of receipts, newest first as the engine lists them; the oldest has no previous hash. */
function trail(types, extra = () => ({})) {
	const oldestFirst = types.map((type, i) => ({
		receipt_type: type,
		created_at: new Date(Date.UTC(2025, 2, 7, 12, i)).toISOString(),
		merkle_hash: hash(`receipt ${i}`),
		prev_hash: i === 0 ? '' : hash(`receipt ${i - 1}`),
		query: type === 'query' ? `question ${i}` : null,
		metadata: { n: i },
		memories_created: i,
		memories_accessed: 2 * i,
		...extra(i)
	}));
	return oldestFirst.reverse();
}

const answerBody = (value) => ({ status: 200, type: 'application/json', body: JSON.stringify(value) });

/** The engine answers the receipt list with these receipts from now on. */
async function serveReceipts(receipts) {
	await h.engine.set({ answers: { [RECEIPT_PATH]: answerBody({ success: true, data: { receipts } }) } });
}

// --- the page -------------------------------------------------------------------

const signIn = () => ensureSignedIn(h, ACCOUNT);
const routeTo = (path) => routeToPage(h, path);

const receiptRequests = () => h.engine.requests.filter((r) => r.method === 'GET' && r.path === RECEIPT_PATH);
const receiptLoads = () => receiptRequests().length;

/**
 * Opens the audit page afresh and waits until it has shown the answer to its
 * first load: the answer is out (a long trail takes a while on the way), then
 * the page is done with it.
 */
async function openAudit() {
	await routeTo('/dashboard');
	const before = receiptLoads();
	await routeTo('/audit');
	const load = await waitFor(() => receiptRequests()[before], { message: 'the audit page to load the receipts' });
	await waitFor(() => load.endedAt !== undefined, { message: 'the receipts answer to be out' });
	await waitForView((v) => v.refresh === 'Refresh', 'the first load to complete');
}

/**
 * Opens the audit page from the dashboard, as a user does, and waits until the
 * page is done with its first load; returns the page's record of that fetch.
 */
async function openAuditFromDashboard(timeout) {
	await recordFetches(h);
	await routeTo('/dashboard');
	await routeTo('/audit');
	await waitForView((v) => v.refresh === 'Loading...', 'the first load under way');
	await waitForView((v) => v.refresh === 'Refresh', 'the first load to complete', timeout);
	// The dashboard asks for the receipts too, for its recent activity, but not
	// once it is left: the audit page's load is the last one.
	return (await fetchesTo(h, RECEIPT_PATH)).at(-1);
}

/** Everything the page shows, as a user reads it. */
const view = () =>
	h.page.evaluate(() => {
		const text = (el) => el?.textContent.replace(/\s+/g, ' ').trim() ?? null;
		const card = document.querySelector('[data-testid="chain-integrity"]');
		const buttons = [...document.querySelectorAll('main button')];
		const button = (label) => buttons.find((b) => text(b) === label);
		const chipRow = [...document.querySelectorAll('main span')].find((s) => text(s) === 'Filter:')?.parentElement;
		const select = document.getElementById('audit-page-size');
		const table = document.querySelector('main table');
		return {
			card: card ? [...card.querySelectorAll('p')].map(text) : null,
			cardIcon: card ? [...card.querySelector('svg').classList].find((c) => c.startsWith('lucide-')) : null,
			cardIconColour: card ? getComputedStyle(card.querySelector('svg')).color : null,
			refresh: text(card?.querySelector('button')),
			refreshDisabled: card?.querySelector('button')?.disabled ?? null,
			off: text(document.querySelector('[data-testid="engine-off"]')),
			chips: chipRow
				? [...chipRow.querySelectorAll('button')].map((b) => ({ text: text(b), chosen: b.classList.contains('bg-korvane-blue-600/15') }))
				: null,
			pageSize: select?.value ?? null,
			pageSizes: select ? [...select.options].map((o) => o.value) : null,
			headings: table ? [...table.querySelectorAll('th')].map((th) => th.innerText.trim()) : null,
			rows: table
				? [...table.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map(text))
				: null,
			typeClasses: table ? [...table.querySelectorAll('tbody tr td:first-child')].map((td) => td.className) : null,
			range: text(document.querySelector('[data-testid="audit-range"]')),
			prev: button('Prev') ? !button('Prev').disabled : null,
			next: button('Next') ? !button('Next').disabled : null
		};
	});

const waitForView = (accept, message, timeout) => waitForReading(view, accept, message, timeout);

const driver = () => h.page.webdriver();
const literal = (text) => (text.includes("'") ? `concat('${text.split("'").join(`', "'", '`)}')` : `'${text}'`);
const buttonNamed = (label) => driver().findElement(By.xpath(`//button[normalize-space()=${literal(label)}]`));
const click = async (label) => (await buttonNamed(label)).click();

async function choosePageSize(size) {
	await driver().findElement(By.css('#audit-page-size')).click();
	await driver().findElement(By.css(`#audit-page-size option[value="${size}"]`)).click();
	await waitForView((v) => v.pageSize === String(size), `the page size ${size}`);
}

const rowCells = (receipt) => [
	receipt.receipt_type,
	formatDateTime(receipt.created_at),
	`${receipt.memories_created} created, ${receipt.memories_accessed} accessed`,
	`${receipt.merkle_hash.slice(0, 8)}...${receipt.merkle_hash.slice(-8)}`
];

const MARKS = { store: '💾', query: '🔍', annihilate: '💥', promote: '\u2B06', arbitrate: '\u2696', decrypt: '🔓' };
const mark = (type) => MARKS[type] ?? '📄';
const shownRow = (receipt) => {
	const [type, ...rest] = rowCells(receipt);
	return [`${mark(type)} ${type}`, ...rest];
};

beforeAll(async () => {
	await signIn();
}, 60000);

afterEach(async () => {
	await h.engine.set({ answers: {}, paces: {}, statusRecord: null, answer: 'normal' });
});

// --- the integrity card -----------------------------------------------------------

describe('the integrity card', () => {
	test('follows the engine status, not the receipts on the page', async () => {
		const { receipts } = h.engine.state;
		await openAudit();
		await waitForView((v) => v.card?.[0] === 'Chain Integrity: VALID', 'the VALID card');
		// Back to the engine's own record last.
		const cases = [
			[{ audit: { chain_length: 40, chain_valid: false } }, ['Chain Integrity: BROKEN', 'Tampering detected'], 'lucide-circle-x', 'rgb(220, 53, 69)'],
			[{ chain_length: 0, chain_valid: true }, ['Chain Integrity: VALID', '0 receipts in chain'], 'lucide-circle-check', 'rgb(61, 165, 93)'],
			[{ audit: { chain_length: 3 } }, ['Chain Integrity: BROKEN', 'Tampering detected'], 'lucide-circle-x', 'rgb(220, 53, 69)'],
			[null, ['Chain Integrity: VALID', `${receipts.length} receipts in chain`], 'lucide-circle-check', 'rgb(61, 165, 93)']
		];
		for (const [statusRecord, card, icon, colour] of cases) {
			await h.engine.set({ statusRecord });
			const shown = await waitForView((v) => JSON.stringify(v.card) === JSON.stringify(card), `the card ${card.join(' / ')}`, ENGINE_CHANGE_MS);
			expect([shown.cardIcon, shown.cardIconColour]).toEqual([icon, colour]);
			// The page's own trail is the engine's twelve receipts throughout.
			expect(shown.chips[0].text).toBe(`All (${receipts.length})`);
		}
	});

	test('the engine stops: UNVERIFIED, no "Refresh", the engine-off card; back again, it reloads the trail once', async () => {
		await openAudit();
		await h.engine.set({ answers: { '/health': 'fail500' } });
		const off = await waitForView((v) => v.card?.[0] === 'Chain Integrity: UNVERIFIED', 'the UNVERIFIED card', ENGINE_CHANGE_MS);
		expect(off).toMatchObject({
			card: ['Chain Integrity: UNVERIFIED', 'Start engine to verify'],
			cardIcon: 'lucide-shield-check',
			cardIconColour: 'rgb(53, 58, 74)',
			refresh: null,
			off: 'Engine not running Start the KORVANE engine to browse the audit trail',
			chips: null,
			rows: null,
			range: null
		});
		const before = receiptLoads();
		await h.engine.set({ answers: {} });
		await waitForView((v) => v.card?.[0] === 'Chain Integrity: VALID' && v.rows?.length === 5, 'the trail again', ENGINE_CHANGE_MS);
		await waitFor(() => receiptLoads() === before + 1, { message: 'one reload on the return to running' });
	});
});

// --- chips, paging and the table ----------------------------------------------------


/** What the page shows of a trail with no receipts. */
const EMPTY_TRAIL = {
	chips: [{ text: 'All (0)', chosen: true }],
	rows: [['No receipts match filter']],
	range: '1-0 of 0',
	prev: false,
	next: false
};
describe('filter chips, paging and the table', () => {
	test('23 receipts at 5 a page: five ranges, Prev and Next disabled at the ends; size 10 on page 3 goes back to page 1', async () => {
		const receipts = trail(Array.from({ length: 23 }, (_, i) => ['store', 'query', 'promote'][i % 3]));
		await serveReceipts(receipts);
		await openAudit();
		const first = await view();
		expect(first.pageSizes).toEqual(['5', '10', '25', '50']);
		expect(first.headings).toEqual(['TYPE', 'TIME', 'DETAILS', 'MERKLE HASH']);

		const pages = [];
		for (let page = 0; page < 5; page++) {
			const v = await view();
			pages.push([v.range, v.prev, v.next]);
			expect(v.rows).toEqual(receipts.slice(page * 5, page * 5 + 5).map(shownRow));
			if (page < 4) {
				await click('Next');
				await waitForView((n) => n.range !== v.range, 'the next page');
			}
		}
		expect(pages).toEqual([
			['1-5 of 23', false, true],
			['6-10 of 23', true, true],
			['11-15 of 23', true, true],
			['16-20 of 23', true, true],
			['21-23 of 23', true, false]
		]);

		await click('Prev');
		await click('Prev');
		await waitForView((v) => v.range === '11-15 of 23', 'the third page');
		await choosePageSize(10);
		const sized = await waitForView((v) => v.range === '1-10 of 23', 'the first page at size 10');
		expect(sized.rows).toEqual(receipts.slice(0, 10).map(shownRow));
		expect([sized.prev, sized.next]).toEqual([false, true]);
	});

	test('no receipts: "1-0 of 0", both buttons disabled, "No receipts match filter"', async () => {
		await serveReceipts([]);
		await openAudit();
		expect(await view()).toMatchObject(EMPTY_TRAIL);
	});

	test('chips in character-code order with marks and counts over the whole trail; the chosen chip; an unlisted type in slate', async () => {
		const types = ['store', 'query', 'store', 'annihilate', 'sync', 'decrypt', 'promote', 'query', 'arbitrate', 'store'];
		const receipts = trail(types);
		await serveReceipts(receipts);
		await openAudit();
		const expectedChips = (chosen) => [
			{ text: 'All (10)', chosen: chosen === 'all' },
			...[
				['annihilate', 1],
				['arbitrate', 1],
				['decrypt', 1],
				['promote', 1],
				['query', 2],
				['store', 3],
				['sync', 1]
			].map(([type, n]) => ({ text: `${mark(type)} ${type} (${n})`, chosen: chosen === type }))
		];
		expect((await view()).chips).toEqual(expectedChips('all'));

		await choosePageSize(10);
		const all = await view();
		const colourOf = Object.fromEntries(receipts.map((r, i) => [r.receipt_type, all.typeClasses[i]]));
		for (const [type, colour] of [
			['store', 'text-korvane-blue-400'],
			['query', 'text-korvane-green-400'],
			['annihilate', 'text-korvane-red-400'],
			['promote', 'text-korvane-purple-500'],
			['arbitrate', 'text-gold-400'],
			['decrypt', 'text-korvane-orange-500'],
			['sync', 'text-slate-400']
		]) {
			expect(colourOf[type].split(' '), type).toContain(colour);
		}

		await click('🔍 query (2)');
		const queries = await waitForView((v) => v.range === '1-2 of 2', 'the query filter');
		expect(queries.chips).toEqual(expectedChips('query'));
		expect(queries.rows).toEqual(receipts.filter((r) => r.receipt_type === 'query').map(shownRow));

		await click('📄 sync (1)');
		expect((await waitForView((v) => v.range === '1-1 of 1', 'the sync filter')).rows).toEqual([shownRow(receipts[5])]);
		await click('All (10)');
		await waitForView((v) => v.range === '1-10 of 10', 'all receipts');
	});

	test('the emoji marks of the chips draw as colour glyphs, not as empty boxes', async () => {
		await serveReceipts(trail(['store', 'query', 'annihilate', 'decrypt', 'sync']));
		await openAudit();
		// Where each chip's mark sits; the chips' own text is slate-400, so colour can only come from a glyph.
		const marks = await h.page.evaluate(() =>
			[...document.querySelectorAll('main button[aria-pressed="false"]')].flatMap((chip) => {
				const node = chip.firstChild;
				const match = node?.nodeType === Node.TEXT_NODE ? /^\s*(\S+) /u.exec(node.data) : null;
				if (!match) return [];
				const range = document.createRange();
				const start = node.data.indexOf(match[1]);
				range.setStart(node, start);
				range.setEnd(node, start + match[1].length);
				const r = range.getBoundingClientRect();
				return [{ mark: match[1], left: r.left, top: r.top, right: r.right, bottom: r.bottom }];
			})
		);
		expect(marks.map((m) => m.mark).sort()).toEqual(['💥', '💾', '📄', '🔍', '🔓'].sort());
		const shot = await h.screenshot('receipt-marks');
		const image = decodePng(shot.png);
		for (const { mark: symbol, left, top, right, bottom } of marks) {
			let coloured = 0;
			for (let y = Math.floor(top); y < Math.ceil(bottom); y++) {
				for (let x = Math.floor(left); x < Math.ceil(right); x++) {
					const o = (y * image.width + x) * image.channels;
					const [r, g, b] = [image.pixels[o], image.pixels[o + 1], image.pixels[o + 2]];
					if (Math.max(r, g, b) - Math.min(r, g, b) > 60) coloured += 1;
				}
			}
			expect(coloured, `${symbol}: coloured pixels in its ${Math.round(right - left)} × ${Math.round(bottom - top)} px box`).toBeGreaterThan(10);
		}
	});

	test('loads on "Refresh" keeping filter and page; a shorter trail leaves the page empty and "Prev" steps back', async () => {
		const long = trail(Array.from({ length: 23 }, () => 'store'));
		await serveReceipts(long);
		await openAudit();
		for (let i = 0; i < 4; i++) await click('Next');
		await waitForView((v) => v.range === '21-23 of 23', 'the last page');

		const short = long.slice(-7);
		await h.engine.set({ latencyMs: 1500 });
		try {
			await serveReceipts(short);
			const before = receiptLoads();
			await click('Refresh');
			const busy = await waitForView((v) => v.refresh === 'Loading...', 'the refresh under way');
			expect(busy.refreshDisabled).toBe(true);
			await waitFor(() => receiptLoads() === before + 1, { message: 'the reload' });
		} finally {
			await h.engine.set({ latencyMs: 0 });
		}
		const after = await waitForView((v) => v.refresh === 'Refresh' && v.range === '21-7 of 7', 'the shorter trail on the same page');
		expect(after).toMatchObject({
			rows: [['No receipts match filter']],
			prev: true,
			next: false,
			chips: [
				{ text: 'All (7)', chosen: true },
				{ text: '💾 store (7)', chosen: false }
			]
		});
		await click('Prev');
		await waitForView((v) => v.range === '16-7 of 7', 'one page back');
		await click('Prev');
		await click('Prev');
		const back = await waitForView((v) => v.range === '6-7 of 7', 'the second page');
		expect(back.rows).toEqual(short.slice(5).map(shownRow));
	});

	test('a filter whose type is gone after a refresh still applies, with no chip chosen', async () => {
		await serveReceipts(trail(['store', 'promote', 'store']));
		await openAudit();
		await click('\u2B06 promote (1)');
		await waitForView((v) => v.range === '1-1 of 1', 'the promote filter');
		await serveReceipts(trail(['store', 'store']));
		await click('Refresh');
		const v = await waitForView((w) => w.chips?.length === 2, 'the refreshed chips');
		expect(v).toMatchObject({
			chips: [
				{ text: 'All (2)', chosen: false },
				{ text: '💾 store (2)', chosen: false }
			],
			rows: [['No receipts match filter']],
			range: '1-0 of 0'
		});
	});

	test('failed loads keep the trail on screen', async () => {
		const receipts = trail(['store', 'query', 'decrypt']);
		await serveReceipts(receipts);
		await openAudit();
		for (const answer of ['html', 'fail500', answerBody({ success: true })]) {
			await h.engine.set({ answers: { [RECEIPT_PATH]: answer } });
			const before = receiptLoads();
			await click('Refresh');
			await waitFor(() => receiptLoads() > before, { message: 'the reload' });
			const v = await waitForView((w) => w.refresh === 'Refresh', 'the reload to finish');
			expect(v.rows).toEqual(receipts.map(shownRow));
		}
	});
});

// --- the side panel -------------------------------------------------------------------

const panel = () =>
	h.page.evaluate(() => {
		const text = (el) => el?.textContent.replace(/\s+/g, ' ').trim() ?? null;
		const dialog = document.querySelector('[role="dialog"]');
		if (!dialog) return null;
		const backdrop = document.querySelector('[data-testid="receipt-backdrop"]');
		// As pairs: the driver does not keep the order of an object's keys.
		const rows = [...dialog.querySelectorAll('dt')].map((dt) => [
				dt.firstChild.textContent.trim(),
				{ value: dt.nextElementSibling.textContent, copy: text(dt.querySelector('button')), copyLabel: dt.querySelector('button')?.getAttribute('aria-label') ?? null }
			]);
		const r = dialog.getBoundingClientRect();
		return {
			title: text(dialog.querySelector('h2')),
			typeClass: [...dialog.querySelectorAll('dt')].find((dt) => text(dt) === 'Type')?.nextElementSibling.className,
			rows,
			images: dialog.querySelectorAll('img, b, script').length,
			backdrop: getComputedStyle(backdrop).backgroundColor,
			rect: { right: Math.round(r.right), width: Math.round(r.width), height: Math.round(r.height) },
			view: { width: innerWidth, height: innerHeight }
		};
	});

const xClipboard = () => h.x.run('xclip', ['-o', '-selection', 'clipboard'], { allowFailure: true });

async function openRow(cellText) {
	await driver().findElement(By.xpath(`//tbody//td[normalize-space()=${literal(cellText)}]`)).click();
	return waitFor(() => panel(), { message: 'the side panel' });
}

describe('a long chain', () => {
	test('20,000 receipts that begin after 3 s and arrive over 8 s: read whole on the first load, every one counted and paged, the first of the chain on the last page', async () => {
		const kept = h.engine.state.receipts;
		await h.engine.set({ sizes: { receipts: 20000 } });
		try {
			const chain = h.engine.state.receipts; // oldest first
			expect(chain).toHaveLength(20000);
			await h.engine.set({ paces: { [RECEIPT_PATH]: { afterMs: 3000, pieces: 16, overMs: 8000 } } });
			const load = await openAuditFromDashboard(3000 + 8000 + 30000);
			expect(load).toMatchObject({ outcome: 'answered', abortedAt: null });
			await h.engine.set({ paces: {} });
			const first = await waitForView(
				(v) => v.card?.[1] === '20000 receipts in chain' && v.chips?.[0].text === 'All (20000)',
				'the card and the chips over the whole chain',
				ENGINE_CHANGE_MS
			);
			const counts = {};
			for (const r of chain) counts[r.receipt_type] = (counts[r.receipt_type] ?? 0) + 1;
			const expectedChips = Object.keys(counts)
				.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
				.map((type) => `${mark(type)} ${type} (${counts[type]})`);
			expect(first.chips.map((c) => c.text)).toEqual(['All (20000)', ...expectedChips]);
			expect(first.range).toBe('1-5 of 20000');
			expect(first.rows[0][3]).toBe(rowCells(chain.at(-1))[3]);

			await choosePageSize(50);
			// Every "Next" in the page itself: 399 clicks through the WebDriver would
			// take minutes. A few dozen per script, so that a busy machine stays
			// inside the driver's time limit for one script.
			let clicks = 0;
			for (;;) {
				const step = await h.page.evaluate(async () => {
					const next = [...document.querySelectorAll('main button')].find((b) => b.textContent.trim() === 'Next');
					let n = 0;
					while (!next.disabled && n < 40) {
						next.click();
						n++;
						await new Promise((resolve) => setTimeout(resolve, 0));
					}
					return { n, last: next.disabled };
				});
				clicks += step.n;
				if (step.last || clicks > 1000) break;
			}
			expect(clicks).toBe(399);
			const last = await waitForView((v) => v.range === '19951-20000 of 20000', 'the last page');
			expect([last.next, last.prev]).toEqual([false, true]);
			expect(last.rows).toHaveLength(50);
			expect(last.rows.at(-1)[3]).toBe(rowCells(chain[0])[3]);
			expect(chain[0].prev_hash).toBe('');
		} finally {
			h.engine.state.receipts = kept;
		}
	}, 120000);

	test('an answer that stops half-way for 9 s is given up: the trail stays empty, with no message', async () => {
		await h.engine.set({ paces: { [RECEIPT_PATH]: { pieces: 2, pauseMs: 9000 } } });
		const load = await openAuditFromDashboard(REQUEST_LIMIT_MS + 20000);
		expect(load.abortedAt).not.toBeNull();
		expect(await view()).toMatchObject(EMPTY_TRAIL);
	}, 60000);
});

describe('the side panel', () => {
	const HOSTILE = '<img src=x onerror="document.title=\'owned\'"><b>bold</b>';
	const receipts = trail(['store', 'query', 'sync'], (i) =>
		[
			{ prev_hash: undefined, metadata: {} },
			{ query: HOSTILE, metadata: { note: HOSTILE, tiers: ['working', 'semantic'], nested: { max_results: 10 } } },
			{ query: '', metadata: null }
		][i]
	);
	const [sync, query, genesis] = receipts;

	test('a receipt with a query and metadata: title, rows, both hashes with copy buttons, the metadata as JSON, all as text', async () => {
		await serveReceipts(receipts);
		await openAudit();
		const p = await openRow(`🔍 query`);
		expect(p.title).toBe('🔍 QUERY Receipt');
		expect(p.typeClass.split(' ')).toContain('text-korvane-green-400');
		const plain = (value) => ({ value, copy: null, copyLabel: null });
		expect(p.rows).toEqual([
			['Type', plain('query')],
			['Time', plain(formatDateTime(query.created_at))],
			['Memories Created', plain('1')],
			['Memories Accessed', plain('2')],
			['Merkle Hash', { value: query.merkle_hash, copy: 'Copy', copyLabel: 'Copy hash' }],
			['Previous Hash', { value: query.prev_hash, copy: 'Copy', copyLabel: 'Copy previous hash' }],
			['Query', plain(HOSTILE)],
			['Metadata', plain(JSON.stringify(query.metadata, null, 2))]
		]);
		expect(p.images).toBe(0);
		expect(await h.page.evaluate(() => document.title)).toBe('KORVANE');
		expect(p.backdrop).toMatch(/^(rgba\(0, 0, 0, 0\.6\)|oklab\(0 0 0 \/ 0\.6\))$/);
		expect(p.rect).toEqual({ right: p.view.width, width: Math.min(512, p.view.width), height: p.view.height });
	});

	test('copies reach the clipboard and read "Copied" for 2 s; each button marks only its own hash', async () => {
		await serveReceipts(receipts);
		await openAudit();
		await openRow('🔍 query');
		const buttons = async () => Object.fromEntries((await panel()).rows.filter(([, r]) => r.copy).map(([k, r]) => [k, r.copy]));

		// The mark lasts 2,000 ms from the click, so each reading of it waits for
		// the mark rather than for the clipboard, which may take longer on a busy machine.
		const markOf = (label) => waitFor(async () => (await buttons())[label] === 'Copied' && buttons(), { interval: 50, message: `the mark on ${label}` });
		const clickedAt = Date.now();
		await driver().findElement(By.css('button[aria-label="Copy hash"]')).click();
		expect(await markOf('Merkle Hash')).toEqual({ 'Merkle Hash': 'Copied', 'Previous Hash': 'Copy' });
		await waitFor(async () => (await xClipboard()) === query.merkle_hash, { message: 'the hash on the X clipboard' });
		await waitFor(async () => (await buttons())['Merkle Hash'] === 'Copy', { timeout: 8000, interval: 50, message: 'the mark to go' });
		// The mark was set after the click, and lasts 2,000 ms from then.
		expect(Date.now() - clickedAt).toBeGreaterThanOrEqual(1950);

		await driver().findElement(By.css('button[aria-label="Copy previous hash"]')).click();
		expect(await markOf('Previous Hash')).toEqual({ 'Merkle Hash': 'Copy', 'Previous Hash': 'Copied' });
		await waitFor(async () => (await xClipboard()) === query.prev_hash, { message: 'the previous hash on the X clipboard' });

		// The mark outlives closing the panel. Closing and opening again must
		// finish inside the mark's 2 s for the reading to tell: a reading that
		// comes later is taken again after a fresh click.
		for (let attempt = 1; ; attempt += 1) {
			await waitFor(async () => (await buttons())['Previous Hash'] === 'Copy', { timeout: 8000, interval: 50, message: 'the mark to go' });
			const copiedAt = Date.now();
			await driver().findElement(By.css('button[aria-label="Copy previous hash"]')).click();
			await markOf('Previous Hash');
			await closePanel();
			await openRow('🔍 query');
			const reopened = (await buttons())['Previous Hash'];
			if (Date.now() - copiedAt < 1900 || attempt === 5) {
				expect(reopened).toBe('Copied');
				break;
			}
		}
	});

	test('the first receipt of the chain reads "GENESIS" without a copy button; empty or missing metadata and query show no row; an unlisted type in plain text', async () => {
		await serveReceipts(receipts);
		await openAudit();
		const first = await openRow('💾 store');
		expect(first.title).toBe('💾 STORE Receipt');
		const labels = ['Type', 'Time', 'Memories Created', 'Memories Accessed', 'Merkle Hash', 'Previous Hash'];
		expect(first.rows.map(([label]) => label)).toEqual(labels);
		expect(first.rows[5][1]).toEqual({ value: 'GENESIS', copy: null, copyLabel: null });
		expect(first.rows[4][1].value).toBe(genesis.merkle_hash);
		await closePanel();

		const other = await openRow('📄 sync');
		expect(other.title).toBe('📄 SYNC Receipt');
		expect(other.typeClass).toBe('');
		expect(other.rows.map(([label]) => label)).toEqual(labels);
		expect(other.rows[5][1]).toEqual({ value: sync.prev_hash, copy: 'Copy', copyLabel: 'Copy previous hash' });
	});

	test('closes by its button, a click on the backdrop and Escape; a click inside leaves it open; filter and page stay', async () => {
		await serveReceipts(trail(Array.from({ length: 12 }, (_, i) => (i === 10 ? 'query' : 'store'))));
		await openAudit();
		await click('Next');
		await waitForView((v) => v.range === '6-10 of 12', 'the second page');
		const closers = [
			['the close button', () => closePanel()],
			['the backdrop', () => clickBackdrop()],
			['Escape', () => driver().switchTo().activeElement().sendKeys('\uE00C')]
		];
		for (const [label, close] of closers) {
			await openRow(formatDateTime(new Date(Date.UTC(2025, 2, 7, 12, 5)).toISOString()));
			// Clicks inside the panel do not close it.
			await driver().findElement(By.css('[role="dialog"] h2')).click();
			expect(await panel(), label).not.toBeNull();
			await close();
			await waitFor(async () => (await panel()) === null, { message: `the panel to close by ${label}` });
			expect((await view()).range, label).toBe('6-10 of 12');
		}
	});
});

const closePanel = () => driver().findElement(By.css('button[aria-label="Close detail panel"]')).click();

/** A real pointer click on the backdrop's uncovered left part. */
async function clickBackdrop() {
	const actions = driver().actions({ async: true });
	const backdrop = await driver().findElement(By.css('[data-testid="receipt-backdrop"]'));
	const rect = await backdrop.getRect();
	// Offsets are from the element's centre.
	await actions.move({ origin: backdrop, x: Math.round(-rect.width / 2) + 40, y: 0 }).click().perform();
}

// --- running without a status -----------------------------------------------------------

describe('no status answer yet', () => {
	test('the engine runs but its status never answered: BROKEN', async () => {
		await h.engine.set({ answers: { '/tools/status': 'fail500' } });
		await h.restart();
		await h.page.waitFor(() => location.pathname === '/dashboard', { timeout: 20000, message: 'the restored session' });
		await routeTo('/audit');
		const v = await waitForView((w) => w.refresh === 'Refresh' && w.chips !== null, 'the running page');
		expect(v.card).toEqual(['Chain Integrity: BROKEN', 'Tampering detected']);
	});
});

// --- the window at its smallest size ---------------------------------------------------

describe("at the window's smallest size", () => {
	const LONG_TYPE = 'consolidate_episodic_into_semantic';
	const LONG_QUERY = `how did we settle the retry budget for the sync client ${'and the queue behind it '.repeat(12)}`;
	// Two pages of receipts as a busy engine writes them, oldest first: large
	// counts, long queries, the longest known type, an unlisted type with a long
	// name, and ordinary receipts beside them.
	const RECEIPTS = [
		['store', 1, 0],
		[LONG_TYPE, 48_213, 1_250_000, { metadata: { note: LONG_QUERY } }],
		['query', 0, 12, { query: LONG_QUERY }],
		['store', 3, 0],
		['sync', 0, 2],
		['query', 0, 4_294_967_295, { query: LONG_QUERY }],
		['annihilate', 123_456_789, 987_654_321],
		['store', 1, 0],
		['query', 2_000_000, 31_536_000, { query: LONG_QUERY }],
		['decrypt', 0, 14]
	];
	const receipts = trail(
		RECEIPTS.map(([type]) => type),
		(i) => {
			const [, created, accessed, extra] = RECEIPTS[i];
			return { memories_created: created, memories_accessed: accessed, ...extra };
		}
	);
	const bigCounts = (r) => r.memories_created >= 1e6 || r.memories_accessed >= 1e6;

	/** Each row's height, and of each cell how many lines its text takes, its width and whether it is cut. */
	const rowShapes = () =>
		h.page.evaluate(() =>
			[...document.querySelectorAll('main tbody tr')].map((tr) => ({
				height: tr.getBoundingClientRect().height,
				cells: [...tr.cells].map((td) => {
					// The text's boxes, one line each however its glyphs (an emoji among them) sit.
					const walker = document.createTreeWalker(td, NodeFilter.SHOW_TEXT);
					const boxes = [];
					for (let node = walker.nextNode(); node; node = walker.nextNode()) {
						const range = document.createRange();
						range.selectNodeContents(node);
						boxes.push(...[...range.getClientRects()].filter((r) => r.width > 0));
					}
					boxes.sort((a, b) => a.top - b.top);
					let lines = 0;
					let bottom = -Infinity;
					for (const box of boxes) {
						if (box.top >= bottom - 1) lines += 1;
						bottom = Math.max(bottom, box.bottom);
					}
					const box = td.querySelector('div') ?? td;
					return {
						text: td.textContent.trim(),
						width: Math.round(td.getBoundingClientRect().width),
						lines,
						cut: box.scrollWidth > box.clientWidth,
						ellipsis: getComputedStyle(box).textOverflow
					};
				})
			}))
		);

	const cellElement = async (row, column) => {
		const cell = await driver().findElement(By.css(`main tbody tr:nth-child(${row + 1}) td:nth-child(${column + 1})`));
		return column === 0 ? cell.findElement(By.css('div')) : cell;
	};
	const hover = async (row, column) => driver().actions({ async: true }).move({ origin: await cellElement(row, column) }).perform();
	const titleOf = (row, column) =>
		h.page.evaluate(
			(r, c) => {
				const td = document.querySelectorAll('main tbody tr')[r].cells[c];
				return (td.querySelector('div') ?? td).getAttribute('title');
			},
			row,
			column
		);
	const waitForTitle = (row, column, title) =>
		waitForReading(() => titleOf(row, column), (t) => t === title, `the title "${title}"`);

	test('every receipt row is one line high; what does not fit is cut with an ellipsis and shown whole under the pointer', async () => {
		await serveReceipts(receipts);
		try {
			expect(await h.window.resize(960, 640)).toMatchObject({ width: 960, height: 640 });
			await h.page.waitFor(() => innerWidth === 960, { message: 'the page 960 px wide' });
			await openAudit();

			// The first page: ordinary receipts whole beside large counts cut.
			const first = await rowShapes();
			const summary = (rows) => JSON.stringify(rows.map((r) => [r.height, ...r.cells.map((c) => `${c.text} ${c.width}px ${c.lines}${c.cut ? ' cut' : ''}`)]), null, 1);
			expect((await view()).rows).toEqual(receipts.slice(0, 5).map(shownRow));
			const lineHeight = first[0].height;
			first.forEach((row, i) => {
				expect(row.height, summary(first)).toBe(lineHeight);
				expect(row.cells.map((c) => c.lines), summary(first)).toEqual([1, 1, 1, 1]);
				expect(row.cells.map((c) => c.cut), summary(first)).toEqual([false, false, bigCounts(receipts[i]), false]);
			});
			const big = receipts.findIndex((r) => r.receipt_type === 'annihilate');
			const ordinary = receipts.findIndex((r) => !bigCounts(r));
			expect(first[big].cells[2].ellipsis).toBe('ellipsis');
			await hover(ordinary, 2);
			await hover(big, 2);
			await waitForTitle(big, 2, '123456789 created, 987654321 accessed');
			expect(await titleOf(ordinary, 2)).toBeNull();

			// The second page: an unlisted type with a long name is cut at the type column's width.
			await click('Next');
			await waitForView((v) => v.range === '6-10 of 10', 'the second page');
			const second = await rowShapes();
			expect((await view()).rows).toEqual(receipts.slice(5).map(shownRow));
			for (const row of second) {
				expect(row.height, summary(second)).toBe(lineHeight);
				expect(row.cells.map((c) => c.lines), summary(second)).toEqual([1, 1, 1, 1]);
			}
			const long = receipts.slice(5).findIndex((r) => r.receipt_type === LONG_TYPE);
			expect(second[long].cells[0]).toMatchObject({ cut: true, ellipsis: 'ellipsis' });
			const store = receipts.slice(5).findIndex((r) => r.receipt_type === 'store');
			await hover(store, 0);
			await hover(long, 0);
			await waitForTitle(long, 0, `📄 ${LONG_TYPE}`);
			expect(await titleOf(store, 0)).toBeNull();
		} finally {
			await h.window.resize(1200, 800);
		}
	});
});
