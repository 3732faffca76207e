// The memories page in the running program: what it asks the engine and when
// (opening, every keystroke, chips, clear, the engine going and coming back),
// and what the cards and the table show of the answers, against memories
// chosen for the suite.
import { describe, expect, test } from 'vitest';
import { useE2E, waitFor } from '../harness/index.js';
import { ACCOUNT, By, HOSTILE, clickCss, clickText, expectNothingRan, fetchesTo, recordFetches, routeTo, signIn, waitForEngine, waitForPath } from '../harness/pages.js';

const h = useE2E('memories', { engine: { seed: 'small' }, cloud: { accounts: [ACCOUNT] } });

const REFRESH_MS = 16000;
const NOW = Date.now();
const at = (minutes) => new Date(NOW - minutes * 60_000).toISOString();
const LONG = `Retry notes from the incident: ${'the client retried without a budget and flooded the queue; '.repeat(5)}`;
const SEVEN_TAGS = ['api', 'sync', 'testing', 'ui', 'docs', 'config', 'cache'];

const MEMORIES = [
	{ id: 'mem_w1', tier: 'working', content: 'Retry policy for the sync client: back off exponentially', topic_tags: SEVEN_TAGS, relevance: 0.873, created_at: at(3) },
	{ id: 'mem_e1', tier: 'episodic', content: LONG, topic_tags: ['bugfix'], relevance: null, created_at: at(125) },
	{ id: 'mem_s1', tier: 'semantic', content: 'Retry rules live in one module', topic_tags: [], relevance: 0.5, created_at: at(3 * 24 * 60 + 5) },
	{ id: 'mem_h1', tier: 'episodic', content: HOSTILE, topic_tags: [HOSTILE], relevance: 0.125, created_at: at(40 * 24 * 60) }
];
const INHERITED = [{ id: 'inh_1', tier: 'semantic', content: 'Retry budget shared by every agent', topic_tags: ['api', 'sync', 'ui', 'docs'], created_at: at(10) }];

const fortyDaysAgo = new Intl.DateTimeFormat('en-US', { year: 'numeric', month: 'short', day: 'numeric' }).format(new Date(at(40 * 24 * 60)));

// What the cards show of each memory when browsing.
const BROWSE_CARDS = [
	{ href: '/memories/mem_w1', badges: ['working'], age: '3m ago', content: MEMORIES[0].content, tags: SEVEN_TAGS.slice(0, 5), more: '+2', relevance: 'Relevance: 87%' },
	{ href: '/memories/mem_e1', badges: ['episodic'], age: '2h ago', content: `${LONG.slice(0, 197)}...`, tags: ['bugfix'], more: null, relevance: 'Relevance: —' },
	{ href: '/memories/mem_s1', badges: ['semantic'], age: '3d ago', content: MEMORIES[2].content, tags: [], more: null, relevance: 'Relevance: 50%' },
	{ href: '/memories/mem_h1', badges: ['episodic'], age: fortyDaysAgo, content: HOSTILE, tags: [HOSTILE], more: null, relevance: 'Relevance: 13%' }
];

const BADGE_COLOURS = {
	working: 'rgb(108, 170, 232)',
	episodic: 'rgb(93, 196, 125)',
	semantic: 'rgb(139, 111, 191)',
	inherited: 'rgb(251, 191, 36)',
	inh: 'rgb(251, 191, 36)'
};

/** Which of its four states the results area shows, with what it lists. */
const results = () =>
	h.page.evaluate(() => {
		const text = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : null);
		const one = (s) => document.querySelector(`[data-testid="${s}"]`);
		const badges = (el) => [...el.querySelectorAll('.korvane-badge')].map((b) => ({ text: text(b), colour: getComputedStyle(b).color }));
		const count = text(one('results-count'));
		if (one('engine-off')) return { state: 'engine-off', text: text(one('engine-off')), count };
		if (one('searching')) return { state: 'searching', count };
		if (one('no-memories')) return { state: 'none', text: text(one('no-memories')), count };
		if (one('memory-cards'))
			return {
				state: 'cards',
				count,
				items: [...document.querySelectorAll('[data-testid="memory-card"]')].map((a) => ({
					href: a.getAttribute('href'),
					badges: badges(a),
					age: text(a.firstElementChild.lastElementChild),
					content: a.querySelector('[data-testid="content"]').textContent,
					tags: [...a.querySelectorAll('[data-testid="tag"]')].map((t) => t.textContent),
					more: text(a.querySelector('[data-testid="more-tags"]')),
					relevance: text(a.querySelector('[data-testid="relevance"]'))
				}))
			};
		if (one('memory-table'))
			return {
				state: 'table',
				count,
				headings: [...document.querySelectorAll('[data-testid="memory-table"] th')].map((th) => [th.textContent.trim(), getComputedStyle(th).textTransform]),
				items: [...document.querySelectorAll('[data-testid="memory-row"]')].map((tr) => ({
					badges: badges(tr),
					content: tr.querySelector('[data-testid="content"]').textContent,
					// The chips, or what the cell shows in their place.
					tags: [...tr.querySelectorAll('[data-testid="tag"]')].map((t) => t.textContent).join(',') || text(tr.querySelector('[data-testid="tags"]')),
					relevance: text(tr.querySelector('[data-testid="relevance"]')),
					created: text(tr.lastElementChild)
				}))
			};
		return { state: 'nothing', count };
	});

const plainCards = (shown) => shown.items.map(({ badges, ...card }) => ({ ...card, badges: badges.map((b) => b.text) }));

async function waitForResults(check, message, timeout = 10000) {
	let last;
	await waitFor(
		async () => {
			last = await results();
			return check(last);
		},
		{ timeout, interval: 100, message: `${message}; last seen ${JSON.stringify(last)}` }
	);
	return last;
}

const queries = () =>
	h.engine.requests.filter((r) => r.method === 'POST' && ['/tools/recall', '/tools/browse'].includes(r.path)).map((r) => `${r.path} ${r.text}`);
const BROWSE_ALL = '/tools/browse {"tier":"all","limit":50,"offset":0}';

const box = () => h.page.webdriver().findElement(By.css('main input[type="text"]'));
const boxValue = () => h.page.evaluate(() => document.querySelector('main input[type="text"]').value);
const searchButton = () => h.page.evaluate(() => {
	const button = document.querySelector('main form button[type="submit"]');
	return { text: button.textContent.trim(), disabled: button.disabled };
});
const chips = () =>
	h.page.evaluate(() =>
		[...document.querySelectorAll('main [role="group"] button')].map((b) => ({
			text: b.textContent.trim(),
			shown: b.innerText.trim(),
			background: getComputedStyle(b).backgroundColor,
			colour: getComputedStyle(b).color
		}))
	);

const CHOSEN = { background: 'rgb(37, 42, 58)', colour: 'rgb(255, 255, 255)' };
const IDLE = { background: 'rgba(0, 0, 0, 0)', colour: 'rgb(148, 163, 184)' };

/** Waits until the one chip drawn as chosen is `tier` (the colours change with a short transition). */
const chipChosen = (tier) =>
	waitFor(
		async () => {
			const all = await chips();
			return all.every(({ text, background, colour }) => {
				const want = text === tier ? CHOSEN : IDLE;
				return background === want.background && colour === want.colour;
			});
		},
		{ message: `the chip "${tier}" alone drawn as chosen` }
	);

/** Waits until every query sent has been answered and drawn. */
const settled = () => waitFor(async () => !(await searchButton()).text.startsWith('Searching'), { message: 'the queries to settle' });

async function openFresh() {
	await routeTo(h, '/dashboard');
	h.engine.clearRequests();
	await routeTo(h, '/memories');
	return waitForResults((r) => r.state === 'cards' && r.items.length === 4, 'the browsed list');
}

describe('opening the page', () => {
	test('sends one browse of all tiers, 50 from 0, and lists the answer as cards with badges, tags, relevance and ages', async () => {
		await h.engine.set({ memories: MEMORIES, inherited: INHERITED });
		await signIn(h);
		await waitForEngine(h, 'running');
		const shown = await openFresh();
		expect(queries()).toEqual([BROWSE_ALL]);
		expect(shown.count).toBe('4 results');
		expect(plainCards(shown)).toEqual(BROWSE_CARDS);
		for (const { badges } of shown.items) for (const badge of badges) expect(badge.colour).toBe(BADGE_COLOURS[badge.text]);
		expect(await chips()).toEqual([
			{ text: 'all', shown: 'All', background: 'rgb(37, 42, 58)', colour: 'rgb(255, 255, 255)' },
			...['working', 'episodic', 'semantic'].map((t) => ({ text: t, shown: t[0].toUpperCase() + t.slice(1), background: 'rgba(0, 0, 0, 0)', colour: 'rgb(148, 163, 184)' }))
		]);
		expect(await searchButton()).toEqual({ text: 'Search', disabled: false });
		await expectNothingRan(h);
	});
});

describe('queries as the user types', () => {
	test('a, b and c send three recalls with 50 as the most; a search that finds nothing reads 0 results', async () => {
		h.engine.clearRequests();
		await recordFetches(h);
		await box().sendKeys('abc');
		await waitFor(() => queries().length === 3, { message: 'three recalls' });
		const shown = await waitForResults((r) => r.state === 'none', 'the empty result');
		const bodies = ['a', 'ab', 'abc'].map((q) => `{"query":"${q}","max_results":50}`);
		// The page asks in the order of the keystrokes; three requests in flight
		// together may reach the engine in any order.
		expect((await fetchesTo(h, '/tools/recall')).map((f) => f.body)).toEqual(bodies);
		expect([...queries()].sort()).toEqual(bodies.map((body) => `/tools/recall ${body}`));
		expect(shown).toEqual({ state: 'none', text: 'No memories found Try a different search query or tier filter', count: '0 results' });
	});

	test('clear empties the box and the list and browses once', async () => {
		h.engine.clearRequests();
		await clickCss(h, 'main button[aria-label="Clear search"]');
		await waitForResults((r) => r.state === 'cards' && r.items.length === 4, 'the browsed list');
		expect(await boxValue()).toBe('');
		expect(queries()).toEqual([BROWSE_ALL]);
		expect(await h.page.evaluate(() => document.querySelector('main button[aria-label="Clear search"]'))).toBeNull();
	});

	test('spaces only browse, and "Search" without a change runs the same query once more', async () => {
		h.engine.clearRequests();
		await box().sendKeys('  ');
		await waitFor(() => queries().length === 2, { message: 'two queries' });
		await settled();
		await clickText(h, 'button', 'Search');
		await waitFor(() => queries().length === 3, { message: 'a third query' });
		expect(queries()).toEqual([BROWSE_ALL, BROWSE_ALL, BROWSE_ALL]);
		await settled();
		await clickCss(h, 'main button[aria-label="Clear search"]');
		await settled();
	});

	test('a chip sends its tier to browse and recall, "all" sends none; inherited entries come last, as semantic and inherited', async () => {
		h.engine.clearRequests();
		await clickText(h, 'button', 'episodic');
		let shown = await waitForResults((r) => r.state === 'cards' && r.items.length === 2, 'the episodic list');
		expect(shown.items.map((c) => c.href)).toEqual(['/memories/mem_e1', '/memories/mem_h1']);
		await chipChosen('episodic');

		await box().sendKeys('retry');
		await waitFor(() => queries().length === 6, { message: 'five recalls after the browse' });
		await settled();
		await clickText(h, 'button', 'all');
		await waitFor(() => queries().length === 7, { message: 'the recall of all tiers' });
		expect(queries()).toEqual([
			'/tools/browse {"tier":"episodic","limit":50,"offset":0}',
			...['r', 're', 'ret', 'retr', 'retry'].map((q) => `/tools/recall {"query":"${q}","tiers":["episodic"],"max_results":50}`),
			'/tools/recall {"query":"retry","max_results":50}'
		]);
		shown = await waitForResults((r) => r.state === 'cards' && r.items.length === 4, 'the recalled list');
		expect(shown.count).toBe('4 results');
		expect(shown.items.map((c) => [c.href, c.badges.map((b) => b.text), c.tags.length, c.more])).toEqual([
			['/memories/mem_w1', ['working'], 5, '+2'],
			['/memories/mem_e1', ['episodic'], 1, null],
			['/memories/mem_s1', ['semantic'], 0, null],
			['/memories/inh_1', ['semantic', 'inherited'], 4, null]
		]);
		for (const { badges } of shown.items) for (const badge of badges) expect(badge.colour).toBe(BADGE_COLOURS[badge.text]);
	});

	test('the table shows three tags or "—", bare percentages, "inh" on inherited rows; a row opens its memory', async () => {
		// The engine scores recall itself; the page shows its numbers.
		const answer = await fetch(`${h.engine.url}/tools/recall`, {
			method: 'POST',
			headers: { 'Content-Type': 'application/json' },
			body: JSON.stringify({ query: 'retry', max_results: 50 })
		}).then((r) => r.json());
		const percent = (m) => (typeof m.relevance === 'number' ? `${(m.relevance * 100).toFixed(0)}%` : '—');
		const [w1] = answer.data.working;
		const [e1] = answer.data.episodic;
		const [s1] = answer.data.semantic;
		const [i1] = answer.data.inherited;

		await clickCss(h, 'main button[aria-label="Table view"]');
		const shown = await waitForResults((r) => r.state === 'table', 'the table');
		expect(shown.headings).toEqual(['Tier', 'Content', 'Tags', 'Relevance', 'Created'].map((t) => [t, 'uppercase']));
		expect(shown.items.map(({ badges, ...row }) => ({ ...row, badges: badges.map((b) => b.text) }))).toEqual([
			{ badges: ['working'], content: MEMORIES[0].content, tags: 'api,sync,testing', relevance: percent(w1), created: '3m ago' },
			{ badges: ['episodic'], content: `${LONG.slice(0, 97)}...`, tags: 'bugfix', relevance: percent(e1), created: '2h ago' },
			{ badges: ['semantic'], content: MEMORIES[2].content, tags: '—', relevance: percent(s1), created: '3d ago' },
			{ badges: ['semantic', 'inh'], content: INHERITED[0].content, tags: 'api,sync,ui', relevance: percent(i1), created: '10m ago' }
		]);
		const clipped = await h.page.evaluate(() => {
			const cell = document.querySelectorAll('[data-testid="memory-row"] [data-testid="content"]')[1];
			const style = getComputedStyle(cell);
			return { whiteSpace: style.whiteSpace, textOverflow: style.textOverflow, overflows: cell.scrollWidth > cell.clientWidth };
		});
		expect(clipped).toEqual({ whiteSpace: 'nowrap', textOverflow: 'ellipsis', overflows: true });

		// A click anywhere on the row, here on its content cell.
		await h.page.webdriver().findElement(By.css('[data-testid="memory-row"] [data-testid="content"]')).click();
		await waitForPath(h, '/memories/mem_w1');
		// The detail page looks its memory up; the case ends once it shows it,
		// so that its recall is not taken for one of the next page's.
		await h.page.waitFor((content) => document.querySelector('[data-testid="content-card"] [data-testid="content"]')?.textContent === content, {
			args: [MEMORIES[0].content],
			message: 'the detail page showing mem_w1'
		});
		expect(queries()).toContain('/tools/recall {"query":"mem_w1","max_results":50}');
	});

	test('coming back starts afresh: an empty box, "all", card view and one browse', async () => {
		h.engine.clearRequests();
		await clickText(h, 'a', 'Back to memories');
		await waitForPath(h, '/memories');
		await waitForResults((r) => r.state === 'cards' && r.items.length === 4, 'the browsed cards');
		expect(await boxValue()).toBe('');
		await chipChosen('all');
		expect(queries()).toEqual([BROWSE_ALL]);
	});
});

describe('while the engine is not running', () => {
	const stopHealth = async () => {
		await h.engine.set({ answers: { '/health': 'fail500' } });
		await waitForEngine(h, 'error', REFRESH_MS);
	};
	const restoreHealth = async () => {
		await h.engine.set({ answers: {} });
		await waitForEngine(h, 'running', REFRESH_MS);
	};

	test('"Engine not running" with the last count; edits and chips send nothing; on its return one query of that moment', async () => {
		await stopHealth();
		const shown = await waitForResults((r) => r.state === 'engine-off', 'the engine-off card');
		expect(shown).toEqual({ state: 'engine-off', text: 'Engine not running Start the KORVANE engine to browse memories', count: '4 results' });
		expect(await searchButton()).toEqual({ text: 'Search', disabled: true });

		h.engine.clearRequests();
		await box().sendKeys('retry');
		await clickText(h, 'button', 'semantic');
		await box().sendKeys('\uE007'); // Enter
		expect(queries()).toEqual([]);

		await restoreHealth();
		const back = await waitForResults((r) => r.state === 'cards' && r.items.length === 2, 'the semantic recall');
		expect(back.items.map((c) => c.href)).toEqual(['/memories/mem_s1', '/memories/inh_1']);
		expect(queries()).toEqual(['/tools/recall {"query":"retry","tiers":["semantic"],"max_results":50}']);
	});

	test('opened while the engine is not running, a chip only sets the filter; the first query uses it', async () => {
		await routeTo(h, '/dashboard');
		await stopHealth();
		await routeTo(h, '/memories');
		await waitForResults((r) => r.state === 'engine-off' && r.count === null, 'the engine-off card without a count');
		h.engine.clearRequests();
		await clickText(h, 'button', 'working');
		expect(queries()).toEqual([]);

		await restoreHealth();
		const shown = await waitForResults((r) => r.state === 'cards' && r.items.length === 1, 'the working list');
		expect(shown.items.map((c) => c.href)).toEqual(['/memories/mem_w1']);
		expect(queries()).toEqual(['/tools/browse {"tier":"working","limit":50,"offset":0}']);
	});
});

describe("at the window's smallest size and at its first size", () => {
	// What the box and the table give their texts: the placeholder's width in the
	// box's own font against the box's content width, and each table column's width.
	const fit = () =>
		h.page.evaluate(() => {
			const input = document.querySelector('main input[type="text"]');
			const style = getComputedStyle(input);
			const context = document.createElement('canvas').getContext('2d');
			context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
			const headings = [...document.querySelectorAll('[data-testid="memory-table"] th')];
			return {
				placeholder: input.placeholder,
				text: context.measureText(input.placeholder).width,
				box: input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
				columns: Object.fromEntries(headings.map((th) => [th.textContent.trim(), th.getBoundingClientRect().width]))
			};
		});

	test.each([
		[960, 640],
		[1200, 800]
	])("at %i × %i the whole placeholder fits the box, and the content column is the table's widest", async (width, height) => {
		try {
			expect(await h.window.resize(width, height)).toMatchObject({ width, height });
			await h.page.waitFor((w) => innerWidth === w, { args: [width], message: `the page ${width} px wide` });
			await openFresh();
			const cards = await fit();
			expect(cards.placeholder).toBe('Search memories... (empty = show all)');
			expect(cards.text, JSON.stringify(cards)).toBeLessThanOrEqual(cards.box);

			await clickCss(h, 'main button[aria-label="Table view"]');
			await waitForResults((r) => r.state === 'table' && r.items.length === 4, 'the table');
			const { columns, ...table } = await fit();
			expect(table.text).toBeLessThanOrEqual(table.box);
			const { Content, ...others } = columns;
			for (const [heading, w] of Object.entries(others)) expect(Content, `Content against ${heading}: ${JSON.stringify(columns)}`).toBeGreaterThan(w);
		} finally {
			await h.window.resize(1200, 800);
		}
	});
});
