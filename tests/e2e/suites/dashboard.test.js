// The dashboard in the running program: the stat cards, the distribution bars
// and the recent activity against status records and receipt lists chosen per
// case, the refresh after every health check, and what stays on screen when
// the engine goes away.
import { describe, expect, test } from 'vitest';
import { PAGE_URL, useE2E, waitFor } from '../harness/index.js';
import { ACCOUNT, HOSTILE, clickText, engineCalls, expectNothingRan, routeTo, signIn, waitForEngine, waitForPath } from '../harness/pages.js';

const h = useE2E('dashboard', { engine: { seed: 'small' }, cloud: { accounts: [ACCOUNT] } });

// One health check apart, plus room for a slow one.
const REFRESH_MS = 16000;

const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;
const COLOUR = {
	blue: rgb('#6caae8'),
	green: rgb('#5dc47d'),
	red: rgb('#e85d6d'),
	purple: rgb('#8b6fbf')
};

/** The dashboard as the user reads it. */
const dashboard = () =>
	h.page.evaluate(() => {
		const text = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : null);
		const cards = [...document.querySelectorAll('[data-testid="stat-card"]')].map((card) => {
			const [label, value, detail] = card.querySelectorAll('p');
			return { label: text(label), caps: getComputedStyle(label).textTransform, value: text(value), detail: text(detail), icon: getComputedStyle(card.querySelector('svg')).color };
		});
		const bars = [...document.querySelectorAll('[data-testid^="bar-"]')].map((bar) => {
			const [name, count] = bar.querySelectorAll('span');
			const fill = bar.querySelector('[data-testid="fill"]');
			return {
				name: text(name),
				count: text(count),
				width: parseFloat(fill.style.width),
				drawn: fill.getBoundingClientRect().width / fill.parentElement.getBoundingClientRect().width
			};
		});
		const activity = document.querySelector('[data-testid="activity"]');
		// The emoji, the line's three parts (type, dot, counts) and the age.
		const rows = [...activity.querySelectorAll('[data-testid="receipt"]')].map((row) => {
			const [emoji, line, age] = row.children;
			return [text(emoji), [...line.children].map(text), text(age)];
		});
		const facts = document.querySelector('[data-testid="engine-facts"]');
		return {
			cards,
			bars,
			viewAll: [...activity.querySelectorAll('a')].some((a) => text(a) === 'View all' && a.getAttribute('href') === '/audit'),
			activity: rows.length ? rows : text(activity.firstElementChild.nextElementSibling),
			facts: facts ? [...facts.children].map((card) => [...card.querySelectorAll('p')].map(text)) : null
		};
	});

const ago = (minutes) => new Date(Date.now() - minutes * 60_000 - 10_000).toISOString();

const SEVEN_RECEIPTS = () => [
	{ receipt_type: 'store', memories_created: 2, memories_accessed: 0, created_at: ago(5) },
	{ receipt_type: 'query', memories_created: 0, memories_accessed: 7, created_at: ago(90) },
	{ receipt_type: 'decrypt', memories_created: 0, memories_accessed: 3, created_at: ago(3 * 24 * 60) },
	{ receipt_type: '', type: 'promote', memories_created: 0, memories_accessed: 1, created_at: ago(0) },
	{ receipt_type: 'arbitrate', memories_created: 0, memories_accessed: 2, created_at: ago(45) },
	{ receipt_type: 'annihilate', memories_created: 0, memories_accessed: 0, created_at: ago(60) },
	{ receipt_type: 'sync', memories_created: 0, memories_accessed: 1, created_at: ago(61) }
];

// Each case: what the engine reports, and what the dashboard then shows.
const CASES = [
	{
		name: 'working 3, episodic 1, semantic 0, a chain of 999, two projects and 2,048 KB; seven receipts',
		status: {
			memory: { working: 3, episodic: 1, semantic: 0, decayed: 0 },
			audit: { chain_length: 999, chain_valid: true },
			all_projects: [{ name: 'a' }, { name: 'b' }],
			project: { db_size_kb: 2048 }
		},
		receipts: SEVEN_RECEIPTS,
		cards: [
			['Total Memories', '4', 'W:3 E:1 S:0', COLOUR.blue],
			['Chain Length', '999', 'Chain Valid', COLOUR.green],
			['Projects', '2', 'DB: 2 MB', COLOUR.purple]
		],
		bars: [
			['Working', '3', 75],
			['Episodic', '1', 25],
			['Semantic', '0', 0]
		],
		activity: [
			['💾', ['store', '·', '2 created, 0 accessed'], '5m ago'],
			['🔍', ['query', '·', '0 created, 7 accessed'], '1h ago'],
			['📄', ['decrypt', '·', '0 created, 3 accessed'], '3d ago'],
			['\u2B06', ['promote', '·', '0 created, 1 accessed'], 'just now'],
			['\u2696', ['arbitrate', '·', '0 created, 2 accessed'], '45m ago']
		],
		viewAll: true,
		facts: [
			['Database', '2 MB'],
			['Encryption', 'AES-256-GCM'],
			['Projects', '2 registered']
		]
	},
	{
		name: 'five decayed of four memories, a broken chain, nothing registered; no receipts',
		status: { memory: { working: 2, episodic: 1, semantic: 1, decayed: 5 }, audit: { chain_length: 12, chain_valid: false } },
		receipts: () => [],
		cards: [
			['Total Memories', '4', 'W:2 E:1 S:1', COLOUR.blue],
			['Chain Length', '12', 'Chain Broken', COLOUR.red],
			['Projects', '—', 'Local', COLOUR.purple]
		],
		bars: [
			['Working', '2', 50],
			['Episodic', '1', 25],
			['Semantic', '1', 25],
			['Decayed', '5', 100]
		],
		activity: 'No recent activity',
		viewAll: false,
		facts: [
			['Database', '0 B'],
			['Encryption', 'AES-256-GCM'],
			['Projects', '0 registered']
		]
	},
	{
		name: '12,345 memories from the top-level counts and 1,536 KB; receipts without counts or with markup for a type',
		status: { memory_counts: { working: 12000, episodic: 300, semantic: 45 }, chain_length: 1500, chain_valid: true, all_projects: [{}], project: { db_size_kb: 1536 } },
		receipts: () => [
			{ receipt_type: HOSTILE, memories_created: 1, memories_accessed: 2, created_at: ago(2) },
			{ type: 'query', created_at: ago(10) }
		],
		cards: [
			['Total Memories', '12.3K', 'W:12000 E:300 S:45', COLOUR.blue],
			['Chain Length', '1.5K', 'Chain Valid', COLOUR.green],
			['Projects', '1', 'DB: 1.5 MB', COLOUR.purple]
		],
		bars: [
			['Working', '12000', (12000 / 12345) * 100],
			['Episodic', '300', (300 / 12345) * 100],
			['Semantic', '45', (45 / 12345) * 100]
		],
		activity: [
			['📄', [HOSTILE, '·', '1 created, 2 accessed'], '2m ago'],
			['🔍', ['query', '·', 'created, accessed'], '10m ago']
		],
		viewAll: true,
		facts: [
			['Database', '1.5 MB'],
			['Encryption', 'AES-256-GCM'],
			['Projects', '1 registered']
		]
	},
	{
		name: 'a database of 1e308 KB, a finite number that overflows in bytes, shows the dash and not "Infinity B"',
		status: { memory: { working: 1, episodic: 1, semantic: 0 }, audit: { chain_length: 2, chain_valid: true }, all_projects: [{}], project: { db_size_kb: 1e308 } },
		receipts: () => [],
		cards: [
			['Total Memories', '2', 'W:1 E:1 S:0', COLOUR.blue],
			['Chain Length', '2', 'Chain Valid', COLOUR.green],
			['Projects', '1', 'DB: —', COLOUR.purple]
		],
		bars: [
			['Working', '1', 50],
			['Episodic', '1', 50],
			['Semantic', '0', 0]
		],
		activity: 'No recent activity',
		viewAll: false,
		facts: [
			['Database', '—'],
			['Encryption', 'AES-256-GCM'],
			['Projects', '1 registered']
		]
	}
];

const shows = (c) => ({
	cards: c.cards.map(([label, value, detail, icon]) => ({ label, caps: 'uppercase', value, detail, icon })),
	bars: c.bars.map(([name, count, width]) => ({ name, count, width: expect.closeTo(width, 5), drawn: expect.closeTo(width / 100, 2) })),
	viewAll: c.viewAll,
	activity: c.activity,
	facts: c.facts
});

/** Waits until the page shows what is expected, then checks it whole. */
async function expectDashboard(expected, timeout = REFRESH_MS) {
	let last;
	try {
		await waitFor(
			async () => {
				last = await dashboard();
				try {
					expect(last).toEqual(expected);
					return true;
				} catch {
					return false;
				}
			},
			{ timeout, interval: 250, message: 'the dashboard to show the expected values' }
		);
	} catch (error) {
		expect(last).toEqual(expected);
		throw error;
	}
}

describe('the engine stopped at the first visit', () => {
	test('zero cards, "Chain Broken", "—" and "Local", empty bars, "Engine not running" and no bottom row', async () => {
		await h.engine.set({ listening: false });
		await signIn(h);
		await waitForEngine(h, 'error');
		// Quick actions are there whatever the engine does.
		expect(
			await h.page.evaluate(() =>
				[...document.querySelectorAll('main section a')].filter((a) => a.textContent.trim() !== 'View all').map((a) => [a.textContent.trim(), a.getAttribute('href')])
			)
		).toEqual([
			['Browse Memories', '/memories'],
			['Audit Trail', '/audit'],
			['Create Backup', '/backup'],
			['Engine Settings', '/settings']
		]);
		await expectDashboard({
			cards: [
				{ label: 'Total Memories', caps: 'uppercase', value: '0', detail: 'W:0 E:0 S:0', icon: COLOUR.blue },
				{ label: 'Chain Length', caps: 'uppercase', value: '0', detail: 'Chain Broken', icon: COLOUR.red },
				{ label: 'Projects', caps: 'uppercase', value: '—', detail: 'Local', icon: COLOUR.purple }
			],
			bars: ['Working', 'Episodic', 'Semantic'].map((name) => ({ name, count: '0', width: 0, drawn: 0 })),
			viewAll: false,
			activity: 'Engine not running Start the KORVANE engine to see activity',
			facts: null
		});
		expect(engineCalls(h, 'GET', '/tools/receipt')).toEqual([]);
	});
});

describe('with the engine running', () => {
	test.each(CASES)('$name', async (c) => {
		if (!h.engine.listening) {
			await h.engine.set({ listening: true });
			await h.navigate(PAGE_URL);
			await waitForPath(h, '/dashboard');
		}
		await h.engine.set({ statusRecord: c.status, answerData: { '/tools/receipt': { receipts: c.receipts() } } });
		await expectDashboard(shows(c));
		await expectNothingRan(h);
	});

	test('every status refresh is followed by a receipt request, for as long as the page is open', async () => {
		h.engine.clearRequests();
		const sequence = () =>
			h.engine.requests.filter((r) => r.method === 'GET' && ['/tools/status', '/tools/receipt'].includes(r.path)).map((r) => r.path);
		await waitFor(() => sequence().length >= 4, { timeout: 2 * REFRESH_MS, interval: 250, message: 'two status refreshes and their receipt requests' });
		expect(sequence().slice(0, 4)).toEqual(['/tools/status', '/tools/receipt', '/tools/status', '/tools/receipt']);

		// Away from the dashboard, status refreshes bring no receipt requests.
		await routeTo(h, '/support');
		h.engine.clearRequests();
		await waitFor(() => engineCalls(h, 'GET', '/tools/status').length >= 1, { timeout: REFRESH_MS, message: 'a status refresh' });
		await waitFor(() => engineCalls(h, 'GET', '/health').length >= 2, { timeout: REFRESH_MS + 2000, message: 'the next health check' });
		expect(engineCalls(h, 'GET', '/tools/receipt')).toEqual([]);
	});

	test('when the engine goes away the activity gives way to "Engine not running", "View all" stays and the bottom row goes', async () => {
		const [withReceipts] = CASES;
		await h.engine.set({ statusRecord: withReceipts.status, answerData: { '/tools/receipt': { receipts: withReceipts.receipts() } } });
		await routeTo(h, '/dashboard');
		await expectDashboard(shows(withReceipts));

		await h.engine.set({ listening: false });
		await waitForEngine(h, 'error');
		await expectDashboard({
			...shows(withReceipts),
			activity: 'Engine not running Start the KORVANE engine to see activity',
			facts: null
		});

		await h.engine.set({ listening: true });
		await waitForEngine(h, 'running');
		await expectDashboard(shows(withReceipts));
	});

	test('"View all" and the quick actions lead to their pages', async () => {
		await clickText(h, 'a', 'View all');
		await waitForPath(h, '/audit');
		for (const [text, path] of [
			['Browse Memories', '/memories'],
			['Audit Trail', '/audit'],
			['Create Backup', '/backup'],
			['Engine Settings', '/settings']
		]) {
			await routeTo(h, '/dashboard');
			await clickText(h, 'a', text);
			await waitForPath(h, path);
		}
	});
});
