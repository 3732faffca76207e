// Finding the local engine and watching its health, as the running program
// does it: from the port and token files in the HOME, by probing the legacy
// ports when there are none or they are too large to be the engine's, and what
// the sidebar shows as the engine comes and goes. Each scenario starts the
// program afresh, so no earlier document's health monitor can send requests
// into the next one's record.
import { readFileSync, truncateSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { startFakeEngine } from '../../fixtures/engine/server.js';
import { CLOUD_PORT, PAGE_ORIGIN, useE2E, waitFor } from '../harness/index.js';

const TOKEN = 'e2e-engine-token-7f3a';
const ACCOUNT = { email: 'engine@example.com', password: 'engine-password-1', display_name: 'Engine Tester' };
const LEGACY_PORTS = [19741, 19742, 9741, 9742, 9743, 8741];
const INTERVAL_MS = 10_000;
const SLACK_MS = 1_500;
// Holds the session restore back long enough to see the engine wait for it.
const PROFILE_DELAY_MS = 1_500;

// The palette's colours of the sidebar's status dot.
const DOT = { green: 'rgb(61, 165, 93)', red: 'rgb(220, 53, 69)', grey: 'rgb(53, 58, 74)' };

const h = useE2E('engine', {
	engine: { token: TOKEN, seed: 'small' },
	cloud: { accounts: [ACCOUNT] },
	launch: false
});

const gets = (requests, paths = ['/health', '/tools/status']) =>
	requests.filter((r) => r.method === 'GET' && paths.includes(r.path));

/** Quits, clears every record, lets the caller change the HOME, and starts the program again. */
async function startAfresh(prepare = () => {}) {
	await h.quit();
	h.engine.clearRequests();
	h.cloud.clearRequests();
	await prepare();
	await h.launch();
}

/** Signs in at the cloud and leaves the tokens where the next start's restore finds them. */
async function storeSession() {
	const answer = await fetch(`http://127.0.0.1:${CLOUD_PORT}/auth/login`, {
		method: 'POST',
		headers: { 'Content-Type': 'application/json' },
		body: JSON.stringify({ email: ACCOUNT.email, password: ACCOUNT.password, device_id: 'engine-suite' })
	}).then((r) => r.json());
	expect(answer.success).toBe(true);
	await storeTokens(answer.data.access_token, answer.data.refresh_token);
}

async function storeTokens(access, refresh) {
	if (!h.program?.isRunning()) await h.launch();
	await h.page.evaluate(
		(a, r) => {
			localStorage.setItem('korvane_access_token', a);
			if (r === null) localStorage.removeItem('korvane_refresh_token');
			else localStorage.setItem('korvane_refresh_token', r);
		},
		access,
		refresh
	);
}

// The sidebar's engine row as the user sees it, or null where there is no sidebar.
const engineRow = () =>
	h.page.evaluate(() => {
		const aside = document.querySelector('aside');
		const label = aside && [...aside.querySelectorAll('span')].find((s) => s.textContent.trim().startsWith('Engine:'));
		if (!label) return null;
		const dot = getComputedStyle(label.previousElementSibling);
		const counts = label.parentElement.parentElement.querySelector('p');
		return {
			text: label.textContent.trim(),
			dot: dot.backgroundColor,
			pulsing: dot.animationName !== 'none',
			counts: counts ? counts.textContent.trim() : null
		};
	});

const waitForRow = (expected, timeout = INTERVAL_MS + 5000) =>
	waitFor(
		async () => {
			const row = await engineRow();
			return row && Object.entries(expected).every(([key, value]) => row[key] === value) ? row : null;
		},
		{ timeout, interval: 200, message: `the sidebar's engine row to show ${JSON.stringify(expected)}` }
	);

const runningRow = () => {
	const memories = h.engine.state.memories.filter((m) => ['working', 'episodic', 'semantic'].includes(m.tier)).length;
	return { text: 'Engine: running', dot: DOT.green, pulsing: true, counts: `${memories} memories | Chain: ${h.engine.state.receipts.length}` };
};
const ERROR_ROW = { text: 'Engine: error', dot: DOT.red, pulsing: false, counts: null };
const STOPPED_ROW = { text: 'Engine: stopped', dot: DOT.grey, pulsing: false, counts: null };

const pathname = () => h.page.evaluate(() => location.pathname);

describe('discovery waits for the session restore', () => {
	test('signed out (the stored token is refused): the page shows the login page and the engine is found all the same', async () => {
		await storeTokens('a-token-the-cloud-does-not-know', null);
		await startAfresh(() => h.cloud.set({ routeDelays: { 'GET /user/profile': PROFILE_DELAY_MS } }));

		const [first] = await waitFor(() => gets(h.engine.requests, ['/health']).length > 0 && gets(h.engine.requests), {
			timeout: 15000,
			message: 'the first health request'
		});
		const [profile] = h.cloud.requests.filter((r) => r.method === 'GET' && r.path === '/user/profile');
		expect(profile.headers.authorization).toBe('Bearer a-token-the-cloud-does-not-know');
		expect(first.at - profile.at).toBeGreaterThanOrEqual(PROFILE_DELAY_MS);

		await waitFor(async () => (await pathname()) === '/login', { message: 'the login page' });
		expect(await engineRow()).toBeNull();
		// No refresh token was stored, so nothing else was asked of the cloud.
		expect(h.cloud.requests.filter((r) => r.method !== 'OPTIONS').map((r) => `${r.method} ${r.path}`)).toEqual(['GET /user/profile']);
	});

	test('signed in: the restore comes first, then the engine from the port and token files', async () => {
		await storeSession();
		await startAfresh(() => h.cloud.set({ routeDelays: { 'GET /user/profile': PROFILE_DELAY_MS } }));

		const [first] = await waitFor(() => gets(h.engine.requests).length > 0 && gets(h.engine.requests), {
			timeout: 15000,
			message: 'the first health request'
		});
		const [profile] = h.cloud.requests.filter((r) => r.method === 'GET' && r.path === '/user/profile');
		expect(first.path).toBe('/health');
		expect(first.at - profile.at).toBeGreaterThanOrEqual(PROFILE_DELAY_MS);
		await waitFor(async () => (await pathname()) === '/dashboard', { message: 'the dashboard' });
		await h.cloud.set({ routeDelays: {} });
	});
});

describe('with the port and token files', () => {
	test('health, then health and status at once and every 10 s after, each with the token and the client type', async () => {
		// The previous test's start: the check of the found port, then the monitor's first check.
		const seen = await waitFor(
			() => {
				const list = gets(h.engine.requests);
				return list.length >= 5 && list;
			},
			{ timeout: INTERVAL_MS + 10000, interval: 200, message: 'a second round of health checks' }
		);
		expect(seen.slice(0, 5).map((r) => r.path)).toEqual(['/health', '/health', '/tools/status', '/health', '/tools/status']);
		for (const request of seen) {
			expect(request.headers).toMatchObject({
				authorization: `Bearer ${TOKEN}`,
				'x-client-type': 'desktop',
				'content-type': 'application/json',
				origin: PAGE_ORIGIN
			});
		}
		const spacing = seen[3].at - seen[1].at;
		expect(spacing).toBeGreaterThan(INTERVAL_MS - SLACK_MS);
		expect(spacing).toBeLessThan(INTERVAL_MS + SLACK_MS);
		// Each check asks for the status only once its health answer is in.
		expect(seen[2].at).toBeGreaterThanOrEqual(seen[1].at);
		expect(seen[4].at).toBeGreaterThanOrEqual(seen[3].at);

		expect(await engineRow()).toEqual(runningRow());
	});

	test('an engine that stops, comes back with new figures and then answers HTML pages: the sidebar follows each change', async () => {
		await waitForRow(runningRow());
		// Counts from `memory` (a missing tier is 0), the chain length from `audit` even where it is 0.
		const changed = { memory: { working: 3, episodic: 2 }, audit: { chain_length: 0, chain_valid: true }, chain_length: 9 };
		const steps = [
			['stops listening', { listening: false }, ERROR_ROW],
			['listens again', { statusRecord: changed, listening: true }, { ...runningRow(), counts: '5 memories | Chain: 0' }],
			['answers HTML', { answer: 'html' }, ERROR_ROW]
		];
		try {
			for (const [what, switches, expected] of steps) {
				await h.engine.set(switches);
				await waitForRow(expected).catch((error) => {
					throw new Error(`after the engine ${what}: ${error.message}`);
				});
			}
		} finally {
			h.engine.reset();
		}
	}, 60000);

	test('a health answer that begins and then trickles on for good: each check is given up before the next one starts; "error" until it answers again', async () => {
		await waitForRow(runningRow());
		const from = h.engine.requests.length;
		// One small piece a second, for 29 s.
		await h.engine.set({ paces: { '/health': { pieces: 30, overMs: 29000 } } });
		try {
			// The next check, given up at its limit of 8 s.
			await waitForRow(ERROR_ROW, INTERVAL_MS + 8000 + 5000);
			const checks = await waitFor(
				() => {
					const list = gets(h.engine.requests.slice(from), ['/health']);
					return list.length >= 3 && list.slice(0, 2).every((r) => r.endedAt !== undefined) && list;
				},
				{ timeout: 3 * INTERVAL_MS + 10000, interval: 200, message: 'three health checks, the first two ended' }
			);
			for (let i = 0; i < 2; i++) expect(checks[i].endedAt, `check ${i + 1}`).toBeLessThanOrEqual(checks[i + 1].at);
		} finally {
			h.engine.reset();
		}
		await waitForRow(runningRow(), INTERVAL_MS + 10000);
	}, 90000);

	test('a port file naming a port where nothing listens: "error" at once, and no legacy port is tried', async () => {
		const probes = await Promise.all(LEGACY_PORTS.map((port) => h.recorder(`legacy port ${port}`, { port })));
		try {
			// The port file still names the engine's port; the engine is simply gone.
			await startAfresh(() => h.engine.stop());
			await waitForRow(ERROR_ROW, 10000);
			expect(probes.flatMap((p) => p.requests)).toEqual([]);
		} finally {
			await h.engine.start();
			await Promise.all(probes.map((p) => p.close()));
		}
	});
});

describe('without the port and token files', () => {
	test('the six legacy ports are probed in order without a token, and with none answering the engine is "stopped"', async () => {
		// One record of arrivals across every probed port, in the order they came.
		const arrivals = [];
		const probes = await Promise.all(
			LEGACY_PORTS.map(async (port) => {
				const server = await h.recorder(`legacy port ${port}`, { port });
				const push = server.requests.push;
				server.requests.push = function (...requests) {
					arrivals.push(...requests.map((r) => ({ ...r, port })));
					return push.apply(this, requests);
				};
				return server;
			})
		);
		try {
			// Held back so that the page's console is recorded before discovery begins.
			await startAfresh(() => {
				h.home.remove('.korvane/daemon_port');
				h.home.remove('.korvane/daemon_token');
				return h.cloud.set({ routeDelays: { 'GET /user/profile': PROFILE_DELAY_MS } });
			});
			await waitForRow(STOPPED_ROW, 15000);

			const probed = arrivals.filter((r) => r.method === 'GET');
			expect(probed.map((r) => `${r.port} ${r.path}`)).toEqual(LEGACY_PORTS.map((port) => `${port} /health`));
			for (const request of probed) {
				expect(request.headers.authorization).toBeUndefined();
				expect(request.headers['x-client-type']).toBe('desktop');
			}
			expect(h.engine.requests).toEqual([]);
			expect(await pathname()).toBe('/dashboard');

			const warnings = (await h.page.consoleMessages()).filter((m) => m.level === 'warn').map((m) => m.text);
			expect(warnings).toContain('Daemon token/port not found — falling back to legacy ports');
		} finally {
			await h.cloud.set({ routeDelays: {} });
			await Promise.all(probes.map((p) => p.close()));
		}
	});
});

describe('port and token files too large to be the engine\'s', () => {
	const MB = 1024 * 1024;
	const PORT_FILE = '.korvane/daemon_port';
	const TOKEN_FILE = '.korvane/daemon_token';

	/** A file of `size` NUL bytes that takes no room on disk. */
	const writeSparse = (relative, size) => {
		h.home.write(relative, '');
		truncateSync(h.home.path(relative), size);
	};

	// The highest resident size each of the program's processes has reached, summed, in MB.
	const peakResidentMb = () =>
		h.program.processes().reduce((sum, { pid }) => {
			try {
				const kb = /^VmHWM:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
				return sum + (kb ? Number(kb[1]) / 1024 : 0);
			} catch {
				return sum; // gone meanwhile
			}
		}, 0);

	/** A second engine on the first legacy port, without a token, for the probe run to find. */
	async function withLegacyEngine(body) {
		const legacy = await startFakeEngine({ port: LEGACY_PORTS[0], seed: 'small' });
		try {
			await body(legacy);
		} finally {
			await legacy.close();
		}
	}

	test('a 256 MB port file of NUL bytes: the probe run finds the engine on 19741 within seconds, with no large rise in memory', async () => {
		await storeSession();
		await withLegacyEngine(async (legacy) => {
			// The same start with a port file naming 19741, for the memory it takes.
			await startAfresh(() => {
				h.home.write(PORT_FILE, `${legacy.port}\n`);
				h.home.remove(TOKEN_FILE);
			});
			await waitForRow({ text: 'Engine: running' }, 10000);
			const usual = peakResidentMb();

			legacy.clearRequests();
			await startAfresh(() => writeSparse(PORT_FILE, 256 * MB));
			await waitForRow({ text: 'Engine: running' }, 10000);
			const peak = peakResidentMb();

			expect(gets(legacy.requests, ['/health']).length).toBeGreaterThan(0);
			expect(h.engine.requests).toEqual([]);
			// Read whole even once, the file alone would take 256 MB more.
			expect(peak - usual, `peak resident size ${Math.round(peak)} MB against ${Math.round(usual)} MB`).toBeLessThan(256);
		});
	}, 90000);

	test.each([
		{ name: 'a token file longer than a token can be: the port file\'s engine, asked without a token', size: 8 * 1024, found: 'files' },
		{ name: 'a token file past the shell\'s read limit: the probe run, asked without a token', size: 2 * MB, found: 'probe' }
	])('$name', async ({ size, found }) => {
		await storeSession();
		await withLegacyEngine(async (legacy) => {
			try {
				// Both engines accept requests without a token, so what each is sent shows.
				await h.engine.set({ token: null });
				await startAfresh(() => {
					h.home.write(PORT_FILE, `${h.engine.port}\n`);
					// The token itself, padded with spaces: read whole, it would be sent after trimming.
					h.home.write(TOKEN_FILE, TOKEN.padEnd(size, ' '));
				});
				await waitForRow({ text: 'Engine: running' }, 10000);
				const [asked, other] = found === 'files' ? [h.engine, legacy] : [legacy, h.engine];
				const seen = gets(asked.requests);
				expect(seen.length).toBeGreaterThan(0);
				for (const request of seen) expect(request.headers.authorization).toBeUndefined();
				expect(gets(other.requests)).toEqual([]);
			} finally {
				h.home.write(TOKEN_FILE, `${TOKEN}\n`);
				await h.engine.set({ token: TOKEN });
			}
		});
	}, 60000);
});
