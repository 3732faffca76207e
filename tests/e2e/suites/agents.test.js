// The agents page in the running program against the fake engine: the loads
// of this agent and its peers (at once, every 10 s while the engine runs,
// never after the page is left), the network state by the client's own
// failures, the cards by product with their heartbeat ages, and
// agent-to-agent recall.
import { By, Key } from 'selenium-webdriver';
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { useE2E, waitFor } from '../harness/index.js';
import { ensureSignedIn, routeTo as routeToPage, waitForEngine, waitForReading } from '../harness/pages.js';

const ACCOUNT = { email: 'ada@example.com', password: 'analytical-engine-1', display_name: 'Ada Lovelace' };
const h = useE2E('agents', { cloud: { accounts: [ACCOUNT] }, engine: { seed: 'small' } });

const RELOAD_MS = 10_000;
// The page's limit of one engine request; a load is at most two of them.
const REQUEST_LIMIT_MS = 8_000;
// One health check every 10 s; a change of the engine shows within two.
const ENGINE_CHANGE_MS = 25_000;
const PLACEHOLDER = 'What did I discuss in the browser?';

// --- fixtures -------------------------------------------------------------------

let seedPeers;
let seedAgent;

/** A peer as the fake engine keeps it: its heartbeat age is turned into a time at each answer. */
const peer = (product_type, heartbeat_s, extra = {}) => ({
	agent_id: `${product_type}-${heartbeat_s}`,
	product_type,
	port: 19800 + (heartbeat_s % 100),
	version: '1.4.2',
	heartbeat_s,
	shared: [],
	...extra
});

const answerBody = (value) => ({ status: 200, type: 'application/json', body: JSON.stringify(value) });

// --- the page -------------------------------------------------------------------

const signIn = () => ensureSignedIn(h, ACCOUNT);
const routeTo = (path) => routeToPage(h, path);

const agentRequests = (since = 0) =>
	h.engine.requests.slice(since).filter((r) => r.method === 'GET' && r.path.startsWith('/agent/'));
const asked = (path, since = 0) => agentRequests(since).filter((r) => r.path === path).length;
const healthChecks = (since = 0) => h.engine.requests.slice(since).filter((r) => r.path === '/health').length;
const mark = () => h.engine.requests.length;

/** What the page shows, as a user reads it. */
const view = () =>
	h.page.evaluate(() => {
		const text = (el) => el?.textContent.replace(/\s+/g, ' ').trim() ?? null;
		const main = document.querySelector('main');
		const spans = [...main.querySelectorAll('span')];
		const network = spans.find((s) => /^Network (Active|Inactive)$/.test(text(s)));
		const icon = (svg) => (svg ? { name: [...svg.classList].find((c) => c.startsWith('lucide-')), colour: getComputedStyle(svg).color } : null);
		const card = (el) =>
			el && {
				text: text(el),
				classes: el.className,
				icon: icon(el.querySelector('svg')),
				label: text(el.querySelector('.font-semibold'))
			};
		const input = main.querySelector(`input[placeholder]`);
		const submit = main.querySelector('form button[type="submit"]');
		const noPeers = [...main.querySelectorAll('p')].find((p) => text(p) === 'No peer agents connected');
		return {
			off: text(main.querySelector('[data-testid="engine-off"]')),
			discovering: [...main.querySelectorAll('p')].some((p) => text(p) === 'Discovering agents...'),
			network: network ? { text: text(network), colour: getComputedStyle(network).color, icon: icon(network.previousElementSibling) } : null,
			online: text(main.querySelector('[data-testid="agents-online"]')),
			thisAgent: card(main.querySelector('[data-testid="this-agent"]')),
			heading: [...main.querySelectorAll('h2')].map(text),
			peers: [...main.querySelectorAll('[data-testid="peer-card"]')].map((el) => ({
				...card(el),
				id: text(el.querySelector('.font-mono')),
				age: text(el.querySelector('[data-testid="peer-age"]'))
			})),
			noPeers: noPeers ? text(noPeers.parentElement) : null,
			input: input ? { placeholder: input.placeholder, disabled: input.disabled } : null,
			submit: submit ? { text: text(submit), disabled: submit.disabled } : null,
			found: text(main.querySelector('[data-testid="recall-found"]')),
			results: [...main.querySelectorAll('[data-testid="recall-result"]')].map((box) => ({
				badge: text(box.querySelector('.korvane-badge')),
				badgeClasses: box.querySelector('.korvane-badge').className,
				head: text(box.firstElementChild),
				items: [...box.querySelectorAll('[data-testid="recall-item"]')].map((li) => [...li.querySelectorAll('p, span')].filter((e) => e.children.length === 0).map(text))
			})),
			markup: main.querySelectorAll('img, b, script').length
		};
	});

const waitForView = (accept, message, timeout) => waitForReading(view, accept, message, timeout);

/**
 * Follows the page's own agent requests from now until the document is
 * replaced. A request is over once the page has read its answer or given it
 * up (its limit) and has then run on: to its next request, or to the end of
 * the load. So while any is not over, a load is under way.
 */
const watchLoads = () =>
	h.page.evaluate(() => {
		if (window.__agentCalls) return;
		const calls = (window.__agentCalls = []);
		const fetch0 = window.fetch;
		window.fetch = (url, init) => {
			const sent = fetch0(url, init);
			const path = new URL(String(url), location.href).pathname;
			if (!path.startsWith('/agent/')) return sent;
			const call = { path, at: Date.now(), over: false };
			calls.push(call);
			// What the load does with the answer runs before the next task.
			const over = () => setTimeout(() => (call.over = true));
			init?.signal?.addEventListener('abort', over, { once: true });
			// Registered before the page's own reactions, so its read of the body
			// is the one watched: whole, or piece by piece to its end.
			sent.then((response) => {
				const text = response.text.bind(response);
				response.text = () => {
					const read = text();
					read.then(over, over);
					return read;
				};
				const body = response.body;
				if (!body) return;
				const getReader = body.getReader.bind(body);
				body.getReader = (...args) => {
					const reader = getReader(...args);
					const read = reader.read.bind(reader);
					reader.read = () => {
						const piece = read();
						piece.then(({ done }) => done && over(), over);
						return piece;
					};
					return reader;
				};
			}, over);
			return sent;
		};
	});

/**
 * Waits until no load the page has begun is under way any more, whether it
 * asked for the peers or ended without; gives the page's agent requests
 * (path, and when it sent it) since they were first watched.
 */
const waitForLoadsToEnd = () =>
	waitFor(() => h.page.evaluate(() => window.__agentCalls.every((call) => call.over) && window.__agentCalls.map(({ path, at }) => ({ path, at }))), {
		timeout: 2 * REQUEST_LIMIT_MS,
		message: 'the load under way to end'
	});
const pageMark = () => h.page.evaluate(() => window.__agentCalls.length);

/**
 * Waits for the second load of the cycle counted from the marks `since` (the
 * engine's) and `pageSince` (the page's), and its end; gives the agent
 * requests since then as the engine received them and as the page sent them.
 */
async function secondLoad(since, pageSince, message) {
	await waitFor(() => asked('/agent/info', since) >= 2, { timeout: RELOAD_MS + 8000, message });
	const calls = (await waitForLoadsToEnd()).slice(pageSince);
	return { requests: agentRequests(since), calls };
}

const PAIRS = ['/agent/info', '/agent/peers', '/agent/info', '/agent/peers'];

/**
 * The first two loads since the marks, each the agent then the peers, the
 * second a reload period after the first: by the page's clock, as a request's
 * way to the engine can take long on a busy machine (the first one to a path
 * is preceded by a preflight) and so say little of when the page sent it.
 */
function expectTwoLoads({ requests, calls }) {
	expect(requests.slice(0, 4).map((r) => r.path)).toEqual(PAIRS);
	expect(calls.slice(0, 4).map((c) => c.path)).toEqual(PAIRS);
	expect(calls[2].at - calls[0].at).toBeGreaterThanOrEqual(RELOAD_MS - 1000);
}

const mainView = (v) => v.network !== null;

/** Opens the agents page afresh (its state starts over), its loads watched, and waits for the main view. */
async function openAgents() {
	await routeTo('/dashboard');
	await watchLoads();
	await routeTo('/agents');
	return waitForView(mainView, 'the agents page to load');
}

/**
 * Opens the agents page and waits until the recall form takes a query: that
 * is once peers are drawn, which a first load that failed does not do; a
 * later load of the cycle does.
 */
async function openRecall() {
	await openAgents();
	return waitForView((v) => v.input?.disabled === false, 'the recall form to take a query', RELOAD_MS + 2 * REQUEST_LIMIT_MS);
}

const driver = () => h.page.webdriver();
const refresh = () => driver().findElement(By.css('button[aria-label="Refresh agents"]')).click();

beforeAll(async () => {
	seedPeers = h.engine.state.peers;
	seedAgent = h.engine.state.agent;
	await signIn();
}, 60000);

afterEach(async () => {
	h.engine.state.peers = seedPeers;
	h.engine.state.agent = seedAgent;
	await h.engine.set({ answers: {}, latencyMs: 0 });
});

// --- the loads ---------------------------------------------------------------------

describe('loading the agents', () => {
	test('GET /agent/info then /agent/peers on open and every 10 s; nothing once the page is left', async () => {
		await routeTo('/dashboard');
		await watchLoads();
		const opened = mark();
		const pageOpened = await pageMark();
		await routeTo('/agents');
		await waitForView(mainView, 'the agents page');
		expectTwoLoads(await secondLoad(opened, pageOpened, 'a second load'));

		await routeTo('/dashboard');
		// A load begun before the page was left sends nothing more; count from once it is over.
		await waitForLoadsToEnd();
		const left = mark();
		// Two health checks later more than one reload period has passed.
		await waitFor(() => healthChecks(left) >= 2, { timeout: 2 * RELOAD_MS + 8000, message: 'two more health checks' });
		expect(agentRequests(left)).toEqual([]);
	});

	/** The engine stops passing its health checks: waits for the engine-off card and the end of the load under way. */
	async function engineGoes() {
		await h.engine.set({ answers: { '/health': 'fail500' } });
		const off = await waitForView((v) => v.off !== null, 'the engine-off card', ENGINE_CHANGE_MS);
		// A load of the cycle may have been under way as the engine went: it
		// still asks for the peers after the agent, unless its request for the
		// agent failed. Count from once it is over.
		await waitForLoadsToEnd();
		return off;
	}

	// Each half waits on the program's timers for about half a minute.
	test('the engine leaves running: "Engine not running" and no loads', async () => {
		await openAgents();
		const off = await engineGoes();
		expect(off.off).toBe('Engine not running Start the engine to see the agent network');
		const stopped = mark();
		await waitFor(() => healthChecks(stopped) >= 2, { timeout: 2 * RELOAD_MS + 8000, message: 'two more health checks' });
		expect(agentRequests(stopped)).toEqual([]);
	});

	test('the engine back: one load at once, then the 10 s cycle', async () => {
		// The engine answers again after the case before; the page sees so at its next health check.
		await waitForEngine(h, 'running', ENGINE_CHANGE_MS);
		await openAgents();
		await engineGoes();
		const back = mark();
		const pageBack = await pageMark();
		await h.engine.set({ answers: {} });
		await waitForView(mainView, 'the agents again', ENGINE_CHANGE_MS);
		await waitFor(() => agentRequests(back).length >= 2, { message: 'the load on the return' });
		expect(agentRequests(back).map((r) => r.path)).toEqual(['/agent/info', '/agent/peers']);
		expectTwoLoads(await secondLoad(back, pageBack, 'the cycle to go on'));
	});

	test('"Discovering agents..." until the first load of the visit completes, never on later loads', async () => {
		await routeTo('/dashboard');
		await h.engine.set({ latencyMs: 1500 });
		await routeTo('/agents');
		expect((await view()).discovering).toBe(true);
		await waitForView(mainView, 'the first load', 15000);
		const before = mark();
		await refresh();
		await waitFor(() => agentRequests(before).length >= 1, { message: 'the refresh' });
		expect((await view()).discovering).toBe(false);
	});

	test('network state by the client\'s own failures only: HTML from /agent/info is inactive and skips the peers; engine refusals stay active', async () => {
		const first = await openAgents();
		expect(first.network).toEqual({ text: 'Network Active', colour: 'rgb(74, 222, 128)', icon: { name: 'lucide-wifi', colour: 'rgb(74, 222, 128)' } });
		const peersBefore = first.peers.map((p) => p.id);

		const cases = [
			['HTML from /agent/info', { '/agent/info': 'html' }, 'Network Inactive', ['/agent/info']],
			['an empty body from /agent/peers', { '/agent/peers': 'empty' }, 'Network Inactive', ['/agent/info', '/agent/peers']],
			['refusals of both', { '/agent/info': 'fail500', '/agent/peers': 'fail404' }, 'Network Active', ['/agent/info', '/agent/peers']],
			['HTML again', { '/agent/info': 'html' }, 'Network Inactive', ['/agent/info']],
			['the engine answering', {}, 'Network Active', ['/agent/info', '/agent/peers']]
		];
		for (const [label, answers, state, paths] of cases) {
			await h.engine.set({ answers });
			const before = mark();
			await refresh();
			await waitFor(() => agentRequests(before).length >= paths.length, { message: `the load with ${label}` });
			const v = await waitForView((w) => w.network?.text === state, `${state} with ${label}`);
			// A load of the 10 s cycle may fall in between; it asks the same.
			const asked = agentRequests(before).map((r) => r.path);
			expect(asked.slice(0, paths.length), label).toEqual(paths);
			if (paths.length === 1) expect(asked, label).not.toContain('/agent/peers');
			// What was shown stays.
			expect(v.peers.map((p) => p.id), label).toEqual(peersBefore);
			expect(v.thisAgent, label).not.toBeNull();
		}
		await h.engine.set({ answers: { '/agent/info': 'html' } });
		await refresh();
		const red = await waitForView((w) => w.network?.text === 'Network Inactive', 'Network Inactive');
		expect(red.network).toEqual({ text: 'Network Inactive', colour: 'rgb(248, 113, 113)', icon: { name: 'lucide-wifi-off', colour: 'rgb(248, 113, 113)' } });
	});
});

// --- what the page shows ---------------------------------------------------------------

describe('agents online and the cards', () => {
	test.each([
		['this agent and no peers', {}, [], '1 agent online'],
		['this agent and two peers', {}, [peer('vscode', 10), peer('browser', 20)], '3 agents online'],
		['no record of this agent and one peer', { '/agent/info': 'fail500' }, [peer('vscode', 10)], '1 agent online'],
		['no record of this agent and no peers', { '/agent/info': answerBody({ success: true }) }, [], '0 agent online']
	])('%s: %j', async (_label, answers, peers, online) => {
		h.engine.state.peers = peers;
		await h.engine.set({ answers });
		const v = await openAgents();
		expect(v.online).toBe(online);
		expect(v.thisAgent !== null).toBe(!('/agent/info' in answers));
		expect(v.peers).toHaveLength(peers.length);
		if (peers.length === 0) {
			expect(v.noPeers).toBe('No peer agents connected Open KORVANE in VS Code or browser to see them here');
			expect(v.heading).not.toContain('Connected Peers');
			expect([v.input.disabled, v.submit.disabled]).toEqual([true, true]);
		} else {
			expect(v.noPeers).toBeNull();
			expect(v.heading).toContain('Connected Peers');
			expect(v.input).toEqual({ placeholder: PLACEHOLDER, disabled: false });
		}
	});

	test('this agent: product, badge, id, port, version, memories, chain and capabilities', async () => {
		const v = await openAgents();
		const { agent, memories } = h.engine.state;
		expect(v.thisAgent.text).toBe(
			`Desktop App This Agent ${agent.agent_id} Port ${h.engine.port} v${agent.version} ${memories.length} memories Chain valid ${agent.capabilities.length} capabilities`
		);
		expect(v.thisAgent.classes.split(' ')).toEqual(expect.arrayContaining(['korvane-card', 'border', 'bg-purple-500/10', 'border-purple-500/20']));
		expect(v.thisAgent.icon).toEqual({ name: 'lucide-monitor', colour: 'rgb(192, 132, 252)' });

		h.engine.state.agent = { ...seedAgent, product_type: 'cli', capabilities: undefined };
		await refresh();
		const other = await waitForView((w) => w.thisAgent?.label?.startsWith('cli'), 'the unlisted product');
		expect(other.thisAgent.text).toContain(' 0 capabilities');
		expect(other.thisAgent.classes.split(' ')).toContain('border-slate-700');
		expect(other.thisAgent.icon.colour).toBe('rgb(148, 163, 184)');
	});

	test('peer cards by product with heartbeat ages; an unlisted product in the default look; peer data shown as text', async () => {
		const HOSTILE = '<img src=x onerror="document.title=\'owned\'"><b>x</b>';
		h.engine.state.peers = [
			peer('vscode', 59, { project_name: 'korvane-desktop' }),
			peer('desktop', 61),
			peer('browser', 2 * 3600 + 5 * 60),
			peer('cli', 3 * 86_400, { agent_id: HOSTILE, project_name: HOSTILE })
		];
		const v = await openAgents();
		expect(v.peers.map((p) => [p.label, p.icon.name, p.icon.colour, p.id, p.age])).toEqual([
			['VS Code Extension', 'lucide-code', 'rgb(96, 165, 250)', 'vscode-59', '59s ago'],
			['Desktop App', 'lucide-monitor', 'rgb(192, 132, 252)', 'desktop-61', '1m ago'],
			['Browser Extension', 'lucide-globe', 'rgb(251, 191, 36)', 'browser-7500', '2h ago'],
			['cli', 'lucide-monitor', 'rgb(192, 132, 252)', HOSTILE, '72h ago']
		]);
		const look = (classes) => classes.split(' ').filter((c) => /^(bg|border)-/.test(c));
		expect(v.peers.map((p) => look(p.classes))).toEqual([
			['bg-blue-500/10', 'border-blue-500/20'],
			['bg-purple-500/10', 'border-purple-500/20'],
			['bg-amber-500/10', 'border-amber-500/20'],
			['border-slate-700']
		]);
		expect(v.peers[0].text).toBe('VS Code Extension vscode-59 59s ago Port 19859 v1.4.2 korvane-desktop');
		expect(v.peers[1].text).toBe('Desktop App desktop-61 1m ago Port 19861 v1.4.2');
		expect(v.peers[3].text).toBe(`cli ${HOSTILE} 72h ago Port 19800 v1.4.2 ${HOSTILE}`);
		expect(v.markup).toBe(0);
		expect(await h.page.evaluate(() => document.title)).toBe('KORVANE');
		expect(v.online).toBe('5 agents online');
	});
});

// --- agent-to-agent recall ---------------------------------------------------------------

describe('agent-to-agent recall', () => {
	const recallRequests = (since) => h.engine.requests.slice(since).filter((r) => r.method === 'POST' && r.path === '/tools/crossagent');
	const input = () => driver().findElement(By.css(`input[placeholder="${PLACEHOLDER}"]`));
	const submit = () => driver().findElement(By.css('main form button[type="submit"]'));

	const item = (content, extra = {}) => ({ content, tier: 'episodic', relevance: 0.5, ...extra });
	const TWO_AGENTS = {
		results: [
			{
				source_product: 'browser',
				total_results: 7,
				episodic: [item('e1', { relevance: 0.873 }), item('', { pattern_description: 'p2' }), item(null, { pattern_description: null, relevance: null })],
				semantic: [item('s1', { tier: 'semantic' }), item('s2', { tier: undefined }), item('s3'), item('s4')]
			},
			{ source_product: 'cli', total_results: 1, episodic: [], semantic: [item('<b>bold</b>', { tier: 'semantic', relevance: 1 })] }
		],
		total_memories_found: 8
	};

	test('sends the text as typed, shows "Querying..." meanwhile, then three episodic and two semantic items per the rules', async () => {
		await h.engine.set({ answers: { '/tools/crossagent': answerBody({ success: true, data: TWO_AGENTS }) } });
		await openRecall();
		await input().sendKeys('  auth flow  ');
		const before = mark();
		await h.engine.set({ latencyMs: 1500 });
		await submit().click();
		const busy = await waitForView((v) => v.submit.text === 'Querying...', 'the recall under way');
		expect(busy.submit.disabled).toBe(true);
		const done = await waitForView((v) => v.submit.text === 'Query Peers' && v.results.length > 0, 'the recall answer', 15000);
		const [sent] = recallRequests(before);
		expect([sent.method, sent.text]).toEqual(['POST', '{"action":"recall","query":"  auth flow  ","target_product":"all","max_results":5}']);

		expect(done.found).toBe('8 memories found across 2 agents');
		expect(done.results).toEqual([
			{
				badge: 'Browser Extension',
				badgeClasses: expect.stringContaining('bg-amber-500/10 border-amber-500/20 text-amber-400'),
				head: 'Browser Extension 7 results',
				items: [
					['e1', 'episodic', '87% relevant'],
					['p2', 'episodic', '50% relevant'],
					['(encrypted)', 'episodic'],
					['s1', 'semantic', '50% relevant'],
					['s2', 'episodic', '50% relevant']
				]
			},
			{
				badge: 'cli',
				badgeClasses: expect.stringContaining('bg-slate-700 text-slate-400'),
				head: 'cli 1 results',
				items: [['<b>bold</b>', 'semantic', '100% relevant']]
			}
		]);
		expect(done.markup).toBe(0);
	});

	test('one answering agent reads "across 1 agent"; a failed or empty recall shows nothing under the form', async () => {
		const one = { results: [TWO_AGENTS.results[1]], total_memories_found: 1 };
		const cases = [
			[answerBody({ success: true, data: one }), '1 memories found across 1 agent'],
			['fail500', null],
			[answerBody({ success: true, data: { results: [], total_memories_found: 0 } }), null],
			['html', null]
		];
		await openRecall();
		await input().sendKeys('auth');
		for (const [answer, found] of cases) {
			await h.engine.set({ answers: { '/tools/crossagent': answer } });
			const before = mark();
			await submit().click();
			await waitFor(() => recallRequests(before).length === 1, { message: 'the recall request' });
			const v = await waitForView((w) => w.submit.text === 'Query Peers' && (found === null ? w.results.length === 0 : w.found === found), `the answer ${found}`);
			expect(v.found).toBe(found);
		}
	});

	test('a text of spaces sends nothing and leaves the button disabled', async () => {
		await openRecall();
		expect((await view()).submit).toEqual({ text: 'Query Peers', disabled: true });
		await input().sendKeys('   ');
		const before = mark();
		await input().sendKeys(Key.ENTER);
		const v = await view();
		expect(v.submit).toEqual({ text: 'Query Peers', disabled: true });
		// The next health check shows the page has had time to send.
		await waitFor(() => healthChecks(before) >= 1, { timeout: RELOAD_MS + 5000, message: 'a health check' });
		expect(recallRequests(before)).toEqual([]);
	});
});

describe('lists longer than the page draws', () => {
	const lines = () => h.page.evaluate(() => [...document.querySelectorAll('main [data-testid="shown-part"]')].map((p) => p.textContent.trim()));
	const input = () => driver().findElement(By.css(`input[placeholder="${PLACEHOLDER}"]`));
	const submit = () => driver().findElement(By.css('main form button[type="submit"]'));
	const results = (n) => ({
		results: Array.from({ length: n }, (_, i) => ({ source_product: 'browser', total_results: 2, episodic: [{ content: `found ${i}`, tier: 'episodic', relevance: 0.5 }] })),
		total_memories_found: 2 * n
	});

	test.each([
		[600, '601 agents online', '1200 memories found across 600 agents', ['Showing 500 of 600 peers', 'Showing 500 of 600 answering agents']],
		[500, '501 agents online', '1000 memories found across 500 agents', []]
	])('%i peers and %i answering agents: counts over all of them, 500 drawn, and the lines %j', async (n, online, found, expectedLines) => {
		h.engine.state.peers = Array.from({ length: n }, (_, i) => peer('vscode', i, { agent_id: `peer-${i}` }));
		await h.engine.set({ answers: { '/tools/crossagent': answerBody({ success: true, data: results(n) }) } });
		await openAgents();
		const v = await waitForView((w) => w.online === online, `"${online}"`);
		expect(v.online).toBe(online);
		expect(v.peers).toHaveLength(500);
		await input().sendKeys('found');
		await submit().click();
		const done = await waitForView((w) => w.found === found, `"${found}"`, 15000);
		expect(done.results).toHaveLength(500);
		expect(await lines()).toEqual(expectedLines);
	}, 60000);
});

describe("at the window's smallest size", () => {
	test('the peer cards show each product name whole, the heartbeat age beside or under it inside the card', async () => {
		h.engine.state.peers = [peer('vscode', 59), peer('browser', 2 * 3600 + 5 * 60), peer('desktop', 61), peer('cli', 3 * 86_400)];
		try {
			expect(await h.window.resize(960, 640)).toMatchObject({ width: 960, height: 640 });
			await h.page.waitFor(() => innerWidth === 960, { message: 'the page 960 px wide' });
			await openAgents();
			const cards = await h.page.evaluate(() =>
				[...document.querySelectorAll('main [data-testid="peer-card"]')].map((card) => {
					const label = card.querySelector('.font-semibold');
					const age = card.querySelector('[data-testid="peer-age"]').getBoundingClientRect();
					const inner = card.getBoundingClientRect();
					return {
						label: label.textContent,
						whole: label.scrollWidth <= label.clientWidth,
						ageInside: age.left >= inner.left && age.right <= inner.right
					};
				})
			);
			expect(cards).toEqual(
				['VS Code Extension', 'Browser Extension', 'Desktop App', 'cli'].map((label) => ({ label, whole: true, ageInside: true }))
			);
		} finally {
			await h.window.resize(1200, 800);
		}
	});
});
