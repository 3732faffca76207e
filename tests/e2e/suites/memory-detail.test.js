// The memory detail page in the running program: the recall it sends, which
// entry of the answer it shows and how, the loading and not-found states, the
// wait for an engine that is not running, and both copy buttons reaching the X
// clipboard.
import { isDeepStrictEqual } from 'node:util';
import { describe, expect, test } from 'vitest';
import { useE2E, waitFor } from '../harness/index.js';
import { ACCOUNT, By, HOSTILE, clickText, engineCalls, ensureSignedIn, expectNothingRan, routeTo, waitForEngine, waitForPath } from '../harness/pages.js';

const h = useE2E('memory-detail', { engine: { seed: 'small' }, cloud: { accounts: [ACCOUNT] } });

const REFRESH_MS = 16000;
const CREATED = '2025-03-07T21:05:00'; // local time, so the same text in every zone
const CREATED_TEXT = 'Mar 7, 2025, 09:05 PM';
const LONG_ID = 'mem_0123456789abcdef0123';

const FULL = {
	id: 'mem_full',
	tier: 'working',
	content: 'First line\n    indented by four\n\nafter a blank line, and a long one that has to wrap: ' + 'wrap '.repeat(60),
	topic_tags: ['api', 'sync', HOSTILE],
	relevance: 0.873,
	similarity: 0.5,
	confidence_score: 0.9,
	decay_rate: 0,
	access_count: 12,
	created_at: CREATED
};
const BARE = { id: 'mem_bare', content: HOSTILE, created_at: CREATED, relevance: null, decay_rate: null };

const empty = { working: [], episodic: [], semantic: [], inherited: [] };

// Each case: the identifier asked for, the engine's recall answer, and what the page shows.
const CASES = [
	{
		name: 'every measure: 87% in the content card, one decimal in the details, a decay rate of 0',
		id: 'mem_full',
		answer: { ...empty, episodic: [FULL] },
		shows: {
			state: 'shown',
			subtitle: 'mem_full',
			top: ['episodic', CREATED_TEXT, 'Relevance: 87%'],
			content: FULL.content,
			tags: ['api', 'sync', HOSTILE],
			rows: [
				['ID', 'mem_full'],
				['Tier', 'episodic'],
				['Created', CREATED_TEXT],
				['Relevance', '87.3%'],
				['Similarity', '50.0%'],
				['Confidence', '90.0%'],
				['Decay Rate', '0'],
				['Access Count', '12']
			]
		}
	},
	{
		name: 'no measures and no tags: no relevance, no tags card, three rows; markup shown as text',
		id: 'mem_bare',
		answer: { ...empty, semantic: [BARE] },
		shows: {
			state: 'shown',
			subtitle: 'mem_bare',
			top: ['semantic', CREATED_TEXT],
			content: HOSTILE,
			tags: null,
			rows: [
				['ID', 'mem_bare'],
				['Tier', 'semantic'],
				['Created', CREATED_TEXT]
			]
		}
	},
	{
		name: 'an answer holding only other memories shows its first one, under the identifier asked for',
		id: LONG_ID,
		answer: { ...empty, semantic: [{ id: 'mem_other_s', content: 's', created_at: CREATED }], episodic: [{ id: 'mem_other_e', tier: 'semantic', content: 'e', created_at: CREATED }] },
		shows: {
			state: 'shown',
			subtitle: 'mem_0123...cdef0123',
			top: ['episodic', CREATED_TEXT],
			content: 'e',
			tags: null,
			rows: [
				['ID', 'mem_other_e'],
				['Tier', 'episodic'],
				['Created', CREATED_TEXT]
			]
		}
	},
	{
		name: 'a relevance and similarity of 1e308, whose percentages overflow: the dash, never "null"',
		id: 'mem_huge',
		answer: { ...empty, working: [{ id: 'mem_huge', content: 'huge', created_at: CREATED, relevance: 1e308, similarity: 1e308 }] },
		shows: {
			state: 'shown',
			subtitle: 'mem_huge',
			top: ['working', CREATED_TEXT, 'Relevance: —'],
			content: 'huge',
			tags: null,
			rows: [
				['ID', 'mem_huge'],
				['Tier', 'working'],
				['Created', CREATED_TEXT],
				['Relevance', '—'],
				['Similarity', '—']
			]
		}
	},
	{
		name: 'only entries handed down by other agents: not found',
		id: 'inh_1',
		answer: { ...empty, inherited: [{ id: 'inh_1', content: 'x', created_at: CREATED }] },
		shows: { state: 'not-found', subtitle: 'inh_1', text: 'Memory not found ID: inh_1' }
	},
	{
		name: 'no entries at all: "Memory not found" with the identifier',
		id: 'mem_missing',
		answer: { total_results: 0 },
		shows: { state: 'not-found', subtitle: 'mem_missing', text: 'Memory not found ID: mem_missing' }
	}
];

const GREEN_400 = 'rgb(93, 196, 125)';
const BADGE_COLOUR = { working: 'rgb(108, 170, 232)', episodic: GREEN_400, semantic: 'rgb(139, 111, 191)' };

/** The page as the user reads it. */
const detail = () =>
	h.page.evaluate(() => {
		const text = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : null);
		const one = (s) => document.querySelector(`[data-testid="${s}"]`);
		const subtitle = text(document.querySelector('main header p'));
		if (one('loading')) return { state: 'loading', subtitle, text: text(one('loading')) };
		if (one('not-found')) return { state: 'not-found', subtitle, text: text(one('not-found')) };
		const card = one('content-card');
		if (!card) return { state: 'nothing', subtitle };
		const badge = card.querySelector('.korvane-badge');
		const tagsCard = one('tags-card');
		return {
			state: 'shown',
			subtitle,
			top: [...badge.parentElement.children].map(text),
			content: one('content').textContent,
			tags: tagsCard ? [...tagsCard.querySelectorAll('[data-testid="tag"]')].map((t) => t.textContent) : null,
			rows: [...document.querySelectorAll('[data-testid="detail-row"]')].map((row) => [text(row.querySelector('dt')), text(row.querySelector('dd'))])
		};
	});

const look = () =>
	h.page.evaluate(() => {
		const badge = document.querySelector('[data-testid="content-card"] .korvane-badge');
		const content = getComputedStyle(document.querySelector('[data-testid="content"]'));
		const headings = [...document.querySelectorAll('main section h3')].map((h3) => [h3.textContent.trim(), getComputedStyle(h3).textTransform]);
		const id = document.querySelector('[data-testid="detail-row"] dd span');
		return {
			badge: { colour: getComputedStyle(badge).color, border: getComputedStyle(badge).borderTopWidth },
			content: { whiteSpace: content.whiteSpace, background: content.backgroundColor, font: content.fontFamily.split(',')[0] },
			headings,
			idFont: getComputedStyle(id).fontFamily.split(',')[0]
		};
	});

async function waitForDetail(expected, timeout = 10000) {
	let last;
	await waitFor(
		async () => {
			last = await detail();
			return isDeepStrictEqual(last, expected);
		},
		{ timeout, interval: 100, message: 'the detail page to show what is expected' }
	).catch((error) => {
		expect(last).toEqual(expected);
		throw error;
	});
}

const recalls = () => engineCalls(h, 'POST', '/tools/recall').map((r) => r.text);
const clipboard = () => h.x.run('xclip', ['-o', '-selection', 'clipboard']);

async function open(id) {
	await routeTo(h, '/memories');
	h.engine.clearRequests();
	await routeTo(h, `/memories/${id}`);
}

describe('what the page shows of the recall answer', () => {
	test.each(CASES)('$name', async (c) => {
		await ensureSignedIn(h);
		await waitForEngine(h, 'running');
		await h.engine.set({ answerData: { '/tools/recall': c.answer } });
		await open(c.id);
		await waitForDetail(c.shows);
		expect(recalls()).toEqual([JSON.stringify({ query: c.id, max_results: 50 })]);
		await expectNothingRan(h);
		expect(await h.page.evaluate(() => document.querySelector('main').textContent)).not.toMatch(/null|NaN|Infinity|undefined/);
		if (c.shows.state === 'shown') {
			const seen = await look();
			expect(seen.badge).toEqual({ colour: BADGE_COLOUR[c.shows.top[0]], border: '0px' });
			expect(seen.content).toEqual({ whiteSpace: 'pre-wrap', background: 'rgb(31, 35, 53)', font: '"DM Sans"' });
			expect(seen.headings).toEqual([...(c.shows.tags ? [['Topic Tags', 'uppercase']] : []), ['Details', 'uppercase']]);
			expect(seen.idFont).toBe('"JetBrains Mono"');
		}
	});
});

describe('copying', () => {
	/** Clicks a copy button as a user does, and returns when its confirmation is gone again. */
	async function copyAndWatch(locator, confirmed) {
		const before = Date.now();
		await h.page.webdriver().findElement(locator).click();
		await h.page.waitFor(confirmed, { timeout: 3000, message: 'the copy confirmation' });
		await waitFor(async () => !(await h.page.evaluate(confirmed)), { timeout: 5000, interval: 50, message: 'the confirmation to end' });
		return Date.now() - before;
	}

	test('"Copy content" puts the whole content on the clipboard and reads "Copied" with a green check for 2 s', async () => {
		await h.engine.set({ answerData: { '/tools/recall': CASES[0].answer } });
		await open('mem_full');
		await waitForDetail(CASES[0].shows);
		const confirmation = () => {
			const button = [...document.querySelectorAll('main button')].find((b) => /^(Copied|Copy content)$/.test(b.textContent.trim()));
			const check = button?.querySelector('svg.lucide-check');
			return button?.textContent.trim() === 'Copied' && check && getComputedStyle(check).color === 'rgb(93, 196, 125)';
		};
		const shownFor = await copyAndWatch(By.xpath('//main//button[normalize-space()="Copy content"]'), confirmation);
		expect(shownFor).toBeGreaterThanOrEqual(2000);
		expect(await clipboard()).toBe(FULL.content);
		expect(await h.page.evaluate(() => [...document.querySelectorAll('main button')].some((b) => b.textContent.trim() === 'Copy content'))).toBe(true);
	});

	test('"Copy ID" puts the identifier on the clipboard and shows a green check for 2 s', async () => {
		const confirmation = () => {
			const check = document.querySelector('main button[aria-label="Copy ID"] svg.lucide-check');
			return check !== null && getComputedStyle(check).color === 'rgb(93, 196, 125)';
		};
		const shownFor = await copyAndWatch(By.css('main button[aria-label="Copy ID"]'), confirmation);
		expect(shownFor).toBeGreaterThanOrEqual(2000);
		expect(await clipboard()).toBe('mem_full');
		expect(await h.page.evaluate(() => document.querySelector('main button[aria-label="Copy ID"] svg.lucide-copy') !== null)).toBe(true);
	});

	test('"Back to memories" leads to the memories page', async () => {
		await clickText(h, 'a', 'Back to memories');
		await waitForPath(h, '/memories');
	});
});

describe('while the engine is not running', () => {
	test('the page waits in "Loading memory..." without a request, and loads by itself once the engine runs', async () => {
		await h.engine.set({ answerData: { '/tools/recall': CASES[0].answer }, answers: { '/health': 'fail500' } });
		await waitForEngine(h, 'error', REFRESH_MS);
		await open('mem_full');
		await waitForDetail({ state: 'loading', subtitle: 'mem_full', text: 'Loading memory...' });
		expect(await h.page.evaluate(() => getComputedStyle(document.querySelector('[data-testid="loading"]')).animationName)).toBe('pulseSoft');

		await h.engine.set({ answers: {} });
		await waitForEngine(h, 'running', REFRESH_MS);
		await waitForDetail(CASES[0].shows);
		expect(recalls()).toEqual([JSON.stringify({ query: 'mem_full', max_results: 50 })]);
	});

	test('a failed later load keeps the memory on screen', async () => {
		h.engine.clearRequests();
		// A trip through the error state brings one more load.
		await h.engine.set({ answers: { '/health': 'fail500', '/tools/recall': 'fail500' } });
		await waitForEngine(h, 'error', REFRESH_MS);
		await h.engine.set({ answers: { '/tools/recall': 'fail500' } });
		await waitForEngine(h, 'running', REFRESH_MS);
		await waitFor(() => recalls().length === 1, { message: 'the load after the engine came back' });
		await waitForDetail(CASES[0].shows);
		await h.engine.set({ answers: {} });
	});
});
