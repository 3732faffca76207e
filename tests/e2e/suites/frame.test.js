// The application frame in the running program: the session gate from a cold
// start, the loading screen, the sidebar against the fake engine and cloud, the
// active entry, the error page, the header's network state, and the theme's
// colours as they reach the screen.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { describe, expect, test } from 'vitest';
import { PAGE_ORIGIN, decodePng, useE2E, waitFor } from '../harness/index.js';

const ACCOUNT = { email: 'ada@example.com', password: 'analytical-engine-1', display_name: 'Ada Lovelace' };
const ACCESS_KEY = 'korvane_access_token';
const REFRESH_KEY = 'korvane_refresh_token';
// Long enough to look at the loading screen, short enough to keep the suite quick.
const SLOW_RESTORE_MS = 4000;

const h = useE2E('frame', { cloud: { accounts: [ACCOUNT] }, engine: { seed: 'small' } });

// --- the page -------------------------------------------------------------------

const pathname = () => h.page.evaluate(() => location.pathname);

async function waitForPath(expected, timeout = 10000) {
	await waitFor(async () => (await pathname()) === expected, { timeout, message: `the page's path to be ${expected}` });
}

/** What the root layout shows right now. */
const layout = () =>
	h.page.evaluate(() => ({
		path: location.pathname,
		title: document.title,
		sidebar: document.querySelector('aside') !== null,
		loginForm: document.getElementById('login-email') !== null,
		// How many loading screens: the document's own copy gives way to the page's.
		loading: [...document.querySelectorAll('p')].filter((p) => p.textContent.trim() === 'Loading KORVANE...').length
	}));

/** The sidebar as a user reads it. */
const sidebar = () =>
	h.page.evaluate(() => {
		const aside = document.querySelector('aside');
		if (!aside) return null;
		const leaves = [...aside.querySelectorAll('span, p')];
		const status = leaves.find((el) => el.textContent.trim().startsWith('Engine:'));
		const counts = leaves.find((el) => el.textContent.includes('| Chain:'));
		const dot = status?.previousElementSibling;
		const logout = aside.querySelector('button[title="Logout"]');
		const card = logout?.parentElement;
		return {
			status: status?.textContent.trim() ?? null,
			counts: counts?.textContent.trim() ?? null,
			dot: dot ? { colour: getComputedStyle(dot).backgroundColor, animation: getComputedStyle(dot).animationName } : null,
			initials: card?.children[0]?.textContent.trim() ?? null,
			name: card?.children[1]?.textContent.trim() ?? null,
			nav: [...aside.querySelectorAll('nav a')].map((a) => ({
				label: a.textContent.trim(),
				href: a.getAttribute('href'),
				current: a.getAttribute('aria-current'),
				colour: getComputedStyle(a).color,
				weight: getComputedStyle(a).fontWeight
			}))
		};
	});

/** The page header: title, connectivity and the engine part. */
const header = () =>
	h.page.evaluate(() => {
		const bar = document.querySelector('main header');
		if (!bar) return null;
		const groups = bar.lastElementChild.children;
		const cloud = groups[0].querySelector('svg');
		const dot = groups[1].querySelector('span');
		return {
			title: bar.querySelector('h1')?.textContent.trim(),
			network: groups[0].textContent.trim(),
			cloudIcon: [...cloud.classList].find((c) => c.startsWith('lucide-cloud')),
			cloudColour: getComputedStyle(cloud).color,
			engineTip: groups[1].getAttribute('title'),
			engineText: groups[1].textContent.trim(),
			dotColour: getComputedStyle(dot).backgroundColor,
			online: navigator.onLine
		};
	});

/** Moves the page with the client router (the hook the tray uses), without a document load. */
async function routeTo(path) {
	await h.page.waitFor(() => typeof window.__korvaneNavigate === 'function', { message: 'the navigation hook' });
	expect(await h.page.evaluate((p) => window.__korvaneNavigate(p), path)).toBe(true);
}

async function typeInto(id, text) {
	await h.page.webdriver().findElement(By.id(id)).sendKeys(text);
}

async function click(selector) {
	await h.page.webdriver().findElement(By.css(selector)).click();
}

const NAV_LABELS = ['Dashboard', 'Memories', 'Audit Trail', 'Agents', 'Backup', 'Reports', 'Settings', 'Profile', 'Support'];

const storedTokens = () =>
	h.page.evaluate((keys) => keys.map((key) => localStorage.getItem(key)), [ACCESS_KEY, REFRESH_KEY]);

// --- pixels ---------------------------------------------------------------------

const hex = (value) => [1, 3, 5].map((i) => parseInt(value.slice(i, i + 2), 16));
const cssRgb = (value) => `rgb(${hex(value).join(', ')})`;
// Straight alpha over an opaque background, as the compositor blends.
const over = (top, alpha, bottom) => hex(top).map((c, i) => Math.round(c * alpha + hex(bottom)[i] * (1 - alpha)));

function pixelReader(png) {
	const image = decodePng(png);
	return (x, y) => {
		const o = (Math.round(y) * image.width + Math.round(x)) * image.channels;
		return [image.pixels[o], image.pixels[o + 1], image.pixels[o + 2]];
	};
}

function expectColour(actual, expected, where) {
	const wanted = typeof expected === 'string' ? hex(expected) : expected;
	const off = Math.max(...actual.map((c, i) => Math.abs(c - wanted[i])));
	expect(off, `${where}: rgb(${actual}) instead of rgb(${wanted})`).toBeLessThanOrEqual(2);
}

/**
 * A screenshot of the page once it has been painted: the view may hand back
 * its previous frame for a moment, so the shot is taken again until `painted`
 * holds for it.
 */
async function paintedScreenshot(label, painted) {
	return waitFor(
		async () => {
			await h.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))));
			const shot = await h.screenshot(label);
			return painted(pixelReader(shot.png)) ? shot : null;
		},
		{ timeout: 10000, message: `a painted screenshot (${label})` }
	);
}

const near = (actual, expected) => Math.max(...actual.map((c, i) => Math.abs(c - hex(expected)[i]))) <= 2;

const rect = (selector) =>
	h.page.evaluate((s) => {
		const r = document.querySelector(s)?.getBoundingClientRect();
		return r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height } : null;
	}, selector);

// --- the session gate -------------------------------------------------------------

describe('start-up and the session gate', () => {
	test('with nothing stored the page opens at "/" and ends on "/login" without the sidebar; the engine is looked for all the same', async () => {
		await waitForPath('/login');
		// The window loads the application's root, so the router starts at "/".
		expect(await h.page.evaluate(() => performance.getEntriesByType('navigation')[0].name)).toBe(`${PAGE_ORIGIN}/`);
		expect(await layout()).toEqual({ path: '/login', title: 'KORVANE', sidebar: false, loginForm: true, loading: 0 });
		await waitFor(() => h.engine.requests.some((r) => r.method === 'GET' && r.path === '/tools/status'), {
			message: 'the engine connection to reach the fake engine'
		});
		expect(await storedTokens()).toEqual([null, null]);
	});

	test('stored tokens the cloud turns down: the loading screen until the cloud has answered, then "/login"; the tokens are gone', async () => {
		await h.page.evaluate(
			(keys) => {
				localStorage.setItem(keys[0], 'at_revoked');
				localStorage.setItem(keys[1], 'rt_revoked');
			},
			[ACCESS_KEY, REFRESH_KEY]
		);
		await h.cloud.set({ routeDelays: { 'GET /user/profile': SLOW_RESTORE_MS } });
		h.cloud.clearRequests();
		try {
			await h.restart();
			expect(await layout()).toEqual({ path: '/', title: 'KORVANE', sidebar: false, loginForm: false, loading: 1 });
			await waitForPath('/login', SLOW_RESTORE_MS + 10000);
			expect(await layout()).toMatchObject({ sidebar: false, loginForm: true, loading: 0 });
		} finally {
			await h.cloud.set({ routeDelays: {} });
		}
		expect(h.cloud.requests.filter((r) => r.method !== 'OPTIONS').map((r) => `${r.method} ${r.path}`)).toEqual([
			'GET /user/profile',
			'POST /auth/refresh'
		]);
		expect(await storedTokens()).toEqual([null, null]);
	});

	test('a log in typed into the form lands on "/dashboard" with the sidebar: the user, the running engine and its counts', async () => {
		await waitForPath('/login');
		await typeInto('login-email', ACCOUNT.email);
		await typeInto('login-password', ACCOUNT.password);
		await click('form button[type="submit"]');
		await waitForPath('/dashboard');

		const { memories, receipts } = h.engine.state;
		expect(memories.length).toBe(10);
		expect(receipts.length).toBe(12);
		await h.page.waitFor(() => [...document.querySelectorAll('aside p')].some((p) => p.textContent.includes('| Chain:')), {
			message: 'the counts line'
		});
		const side = await sidebar();
		expect(side).toMatchObject({
			status: 'Engine: running',
			counts: `${memories.length} memories | Chain: ${receipts.length}`,
			dot: { colour: cssRgb('#3da55d'), animation: 'pulseSoft' },
			initials: 'AL',
			name: 'Ada Lovelace'
		});
		expect(side.nav.map((n) => [n.label, n.href])).toEqual([
			['Dashboard', '/dashboard'],
			['Memories', '/memories'],
			['Audit Trail', '/audit'],
			['Agents', '/agents'],
			['Backup', '/backup'],
			['Reports', '/reports'],
			['Settings', '/settings'],
			['Profile', '/profile'],
			['Support', '/support']
		]);
		expect(await header()).toMatchObject({
			title: 'Dashboard',
			engineTip: 'Engine: running',
			engineText: `${memories.length} memories`,
			dotColour: cssRgb('#3da55d')
		});
		expect((await storedTokens()).every((t) => typeof t === 'string' && t.length > 0)).toBe(true);
		await waitFor(() => h.home.exists('.korvane/auth.json'), { message: '.korvane/auth.json to be written' });
		expect(h.home.readJson('.korvane/auth.json').user).toMatchObject({ email: ACCOUNT.email, display_name: ACCOUNT.display_name });
	});

	test("the running engine's dot pulses softly: from full opacity down to 0.6 and back within its 2 s cycle", async () => {
		const seen = await h.page.execAsync(`
			const done = arguments[arguments.length - 1];
			const status = [...document.querySelectorAll('aside span')].find((el) => el.textContent.trim().startsWith('Engine:'));
			const dot = status.previousElementSibling;
			const values = [];
			const start = performance.now();
			const take = () => {
				values.push(Number(getComputedStyle(dot).opacity));
				if (performance.now() - start < 2400) setTimeout(take, 40);
				else done(values);
			};
			take();`);
		expect(Math.max(...seen)).toBeGreaterThan(0.95);
		expect(Math.min(...seen)).toBeLessThan(0.65);
		expect(seen.every((v) => v > 0.599 && v < 1.001)).toBe(true);
	});

	test('a window that covers the program completely takes the page off the screen until it goes away', async () => {
		// Without a window manager the newest window is stacked on top; this one is larger than the screen.
		const cover = spawn('xev', ['-geometry', '4000x4000+0+0'], { env: h.x.env, stdio: 'ignore' });
		try {
			await h.page.waitFor(() => document.visibilityState === 'hidden', { message: 'the covered page to be hidden' });
			const still = await h.page.execAsync(`
				const done = arguments[arguments.length - 1];
				const status = [...document.querySelectorAll('aside span')].find((el) => el.textContent.trim().startsWith('Engine:'));
				const dot = status.previousElementSibling;
				const first = getComputedStyle(dot).opacity;
				setTimeout(() => done([first, getComputedStyle(dot).opacity]), 1500);`);
			expect(still[1]).toBe(still[0]);
		} finally {
			cover.kill();
		}
		await h.page.waitFor(() => document.visibilityState === 'visible', { message: 'the page to show again' });
	});

	test('stored tokens, starting at "/": the loading screen, then the shell, then "/dashboard"', async () => {
		await h.cloud.set({ routeDelays: { 'GET /user/profile': SLOW_RESTORE_MS } });
		try {
			await h.restart();
			expect(await layout()).toEqual({ path: '/', title: 'KORVANE', sidebar: false, loginForm: false, loading: 1 });
			await waitForPath('/dashboard', SLOW_RESTORE_MS + 10000);
		} finally {
			await h.cloud.set({ routeDelays: {} });
		}
		expect(await layout()).toMatchObject({ sidebar: true, loginForm: false, loading: 0 });
		expect(await sidebar()).toMatchObject({ name: 'Ada Lovelace', initials: 'AL' });
		expect((await header()).title).toBe('Dashboard');
	});

	test('stored tokens, starting at "/login": "/dashboard"', async () => {
		await h.navigate(`${PAGE_ORIGIN}/login`);
		await waitForPath('/dashboard');
		expect(await h.page.evaluate(() => performance.getEntriesByType('navigation')[0].name)).toBe(`${PAGE_ORIGIN}/login`);
		expect(await layout()).toMatchObject({ sidebar: true, loginForm: false });
	});
});

// --- inside the shell ------------------------------------------------------------------

describe('inside the shell', () => {
	test.each([
		['/memories/x', 'Memories'],
		['/memories', 'Memories'],
		['/settings', 'Settings'],
		['/dashboard', 'Dashboard']
	])('%s lights "%s" alone', async (path, label) => {
		await routeTo(path);
		await waitForPath(path);
		const expected = NAV_LABELS.map((l) =>
			l === label
				? { label: l, current: 'page', colour: cssRgb('#6caae8'), weight: '500' }
				: { label: l, current: null, colour: cssRgb('#94a3b8'), weight: '400' }
		);
		// The entries change colour with a short transition.
		let nav;
		await waitFor(
			async () => {
				nav = (await sidebar()).nav.map(({ href, ...entry }) => entry);
				return JSON.stringify(nav) === JSON.stringify(expected);
			},
			{ timeout: 3000, message: `"${label}" alone to be lit` }
		).catch(() => {});
		expect(nav).toEqual(expected);
	});

	test('a click on a sidebar entry changes the page without reloading the document', async () => {
		await h.page.evaluate(() => (window.__sameDocument = true));
		await click('aside nav a[href="/audit"]');
		await waitForPath('/audit');
		expect(await h.page.evaluate(() => window.__sameDocument)).toBe(true);
		expect((await sidebar()).nav.filter((n) => n.current === 'page').map((n) => n.label)).toEqual(['Audit Trail']);
	});

	// Reached through the client router (the tray's hook) and through a plain
	// link, which is how an unknown path gets into the page in practice.
	test('a new page starts at the top of the content area', async () => {
		await routeTo('/dashboard');
		await waitForPath('/dashboard');
		const scrolled = await h.page.evaluate(() => {
			const main = document.querySelector('main');
			const filler = Object.assign(document.createElement('div'), { id: 'tall-filler' });
			filler.style.height = '5000px';
			main.append(filler);
			main.scrollTop = 800;
			return main.scrollTop;
		});
		expect(scrolled).toBe(800);
		await routeTo('/settings');
		await waitForPath('/settings');
		await h.page.waitFor(() => document.querySelector('main').scrollTop === 0, { timeout: 3000, message: 'the content area at its top' });
		await h.page.evaluate(() => document.getElementById('tall-filler')?.remove());
	});

	// An entry lights for every path that starts with its own, unknown or not.
	test.each([
		['/no-such-page', 'router', 0],
		['/memories/a/b', 'router', 1],
		['/nope', 'link', 0]
	])('%s (by %s) shows 404 "Not Found" in the content area inside the running document', async (path, how, active) => {
		await h.page.evaluate(() => (window.__beforeUnknownPath = 'kept'));
		const profilesBefore = h.cloud.requests.filter((r) => r.path === '/user/profile').length;
		const [access, refresh] = await storedTokens();
		const savedLogin = h.home.read('.korvane/auth.json');
		// Were the document loaded anew, the restore would find the cloud down and sign out.
		await h.cloud.set({ down: 'refuse' });
		try {
			if (how === 'router') await routeTo(path);
			else {
				await h.page.evaluate((href) => {
					const a = Object.assign(document.createElement('a'), { href, textContent: 'unknown place' });
					a.id = 'unknown-link';
					document.querySelector('main').prepend(a);
				}, path);
				await click('#unknown-link');
			}
			await waitForPath(path);
			await h.page.waitFor(() => document.querySelector('main h1')?.textContent === '404', { message: 'the error page' });
			const shown = await h.page.evaluate(() => ({
				heading: document.querySelector('main h1').textContent,
				message: document.querySelector('main p')?.textContent,
				sidebar: document.querySelector('aside') !== null,
				active: [...document.querySelectorAll('aside nav a[aria-current]')].length,
				marker: window.__beforeUnknownPath
			}));
			expect(shown).toEqual({ heading: '404', message: 'Not Found', sidebar: true, active, marker: 'kept' });
			expect(await sidebar()).toMatchObject({ name: 'Ada Lovelace' });
			expect(h.cloud.requests.filter((r) => r.path === '/user/profile')).toHaveLength(profilesBefore);
			expect(await storedTokens()).toEqual([access, refresh]);
			expect(h.home.read('.korvane/auth.json')).toBe(savedLogin);
		} finally {
			await h.cloud.reset();
		}
		// The application goes on from there as usual.
		await routeTo('/dashboard');
		await waitForPath('/dashboard');
		expect(await h.page.evaluate(() => window.__beforeUnknownPath)).toBe('kept');
	});
});

describe('the header follows the web view\'s network state', () => {
	const showsOnline = {
		network: 'Online',
		cloudIcon: 'lucide-cloud',
		cloudColour: cssRgb('#3da55d')
	};
	const showsOffline = {
		network: 'Offline',
		cloudIcon: 'lucide-cloud-off',
		cloudColour: cssRgb('#dc3545')
	};
	const waitForNetwork = (word, timeout = 5000) =>
		h.page.waitFor((w) => document.querySelector('main header')?.lastElementChild.children[0].textContent.trim() === w, {
			args: [word],
			timeout,
			message: `the header to read "${word}"`
		});

	test('a new header starts from the web view\'s state and follows its online and offline events', async () => {
		await routeTo('/dashboard');
		await waitForPath('/dashboard');
		const first = await header();
		expect(first).toMatchObject(first.online ? showsOnline : showsOffline);

		await h.page.evaluate(() => window.dispatchEvent(new Event('offline')));
		await waitForNetwork('Offline');
		expect(await header()).toMatchObject(showsOffline);
		await h.page.evaluate(() => window.dispatchEvent(new Event('online')));
		await waitForNetwork('Online');
		expect(await header()).toMatchObject(showsOnline);
	});

	// Needs the suite's own network namespace (tests/e2e/run.js): there the only
	// link is loopback, so the web view starts offline, and a default route is
	// what tells it a network has come up.
	test.runIf(process.env.KORVANE_E2E_NETNS === '1')('a real network coming and going turns it Online and back to Offline', async () => {
		const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
		expect(ip('route', 'show', 'default').trim()).toBe('');
		await routeTo('/memories');
		await waitForPath('/memories');
		await routeTo('/dashboard');
		await waitForPath('/dashboard');
		expect(await header()).toMatchObject({ ...showsOffline, online: false });
		try {
			ip('route', 'add', 'default', 'dev', 'lo');
			// The web view notices a network change after a settling delay of a few seconds.
			await waitForNetwork('Online', 15000);
			expect(await header()).toMatchObject({ ...showsOnline, online: true });
			ip('route', 'del', 'default');
			await waitForNetwork('Offline', 15000);
			expect(await header()).toMatchObject({ ...showsOffline, online: false });
		} finally {
			ip('route', 'flush', 'exact', '0.0.0.0/0');
		}
	});
});

// --- the theme on screen --------------------------------------------------------------

describe('the dashboard frame on screen', () => {
	test('at 1200 × 800 the page, the sidebar and the accents have the palette\'s colours', async () => {
		await routeTo('/dashboard');
		await waitForPath('/dashboard');
		await h.page.waitFor(() => [...document.querySelectorAll('aside p')].some((p) => p.textContent.includes('| Chain:')), {
			message: 'the counts line'
		});
		expect(await h.page.evaluate(() => [window.innerWidth, window.innerHeight])).toEqual([1200, 800]);
		const aside = await rect('aside');
		const lastEntry = await rect('aside nav a:last-child');
		const card = await rect('aside > div:last-child');
		const active = await rect('aside nav a[aria-current="page"]');
		const avatar = await rect('aside > div:last-child > div > div');
		const headerDot = await rect('main header > div:last-child > div:last-child > span');
		const bar = await rect('main header');
		expect(aside).toMatchObject({ left: 0, top: 0, width: 260, height: 800 });
		expect(bar).toMatchObject({ left: 260, height: 56 });

		const shot = await paintedScreenshot('dashboard-frame', (at) => near(at(259, 400), '#1a1d2e') && near(at(130, 790), '#0f1117'));
		expect([shot.width, shot.height]).toEqual([1200, 800]);
		const at = pixelReader(shot.png);
		const centre = (r) => [r.left + r.width / 2, r.top + r.height / 2];

		// The dashboard's cards fill the content area; its 24 px padding shows the page behind them.
		expectColour(at(272, 500), '#0a0c14', 'page background (slate-950)');
		expectColour(at(1186, 780), '#0a0c14', 'page background, bottom right (slate-950)');
		expectColour(at(130, (lastEntry.bottom + card.top) / 2), '#0f1117', 'sidebar background (slate-900)');
		expectColour(at(259, 400), '#1a1d2e', 'sidebar right border (slate-800)');
		expectColour(at(active.right - 10, active.top + active.height / 2), over('#2e75b6', 0.15, '#0f1117'), 'active entry (korvane-blue-600 at 15 %)');
		expectColour(at(avatar.left + 4, avatar.top + avatar.height / 2), '#252a3a', 'avatar (slate-700)');
		expectColour(at(...centre(headerDot)), '#3da55d', 'header engine dot (korvane-green-500)');
		expectColour(at(bar.right - 300, bar.top + 8), over('#0f1117', 0.5, '#0a0c14'), 'header bar (slate-900 at 50 %)');
	});
});

// --- form controls on screen ----------------------------------------------------------

/** The commonest colour of a window as X has it: a menu's background. */
async function commonestColour(id, label) {
	const file = path.join(h.artifacts, `${label}.png`);
	await h.x.run('import', ['-display', h.display, '-window', String(id), `PNG24:${file}`], { timeout: 20000 });
	const image = decodePng(readFileSync(file));
	const counts = new Map();
	for (let i = 0; i < image.width * image.height; i++) {
		const key = image.pixels.readUIntBE(i * image.channels, 3);
		counts.set(key, (counts.get(key) ?? 0) + 1);
	}
	const [key] = [...counts].sort((a, b) => b[1] - a[1])[0];
	return [key >> 16, (key >> 8) & 255, key & 255];
}

describe('form controls on screen', () => {
	// Each page's selections, and the text input they should match.
	const PAGES = [
		['/settings', 'Settings', ['#ai-model'], '#wm-ttl'],
		['/reports', 'Reports', ['#rpt-framework', '#rpt-period'], null],
		['/audit', 'Audit Trail', ['#audit-page-size'], null]
	];

	test('every closed selection has the input\'s background, the input\'s height where it is one, and a chevron', async () => {
		let inputHeight = null;
		for (const [route, title, selects, input] of PAGES) {
			await routeTo(route);
			await waitForPath(route);
			await h.page.waitFor((t, ids) => document.querySelector('main header h1')?.textContent === t && ids.every((id) => document.querySelector(id)), {
				args: [title, selects],
				message: `the selections of ${route}`
			});
			const field = input ? await rect(input) : null;
			const boxes = [];
			for (const select of selects) boxes.push([select, await rect(select), await h.page.evaluate((s) => document.querySelector(s).className, select)]);
			const shot = await paintedScreenshot(`selections-${title}`, (at) => near(at(259, 400), '#1a1d2e'));
			const at = pixelReader(shot.png);
			if (field) {
				inputHeight = field.height;
				expectColour(at(field.left + 4, field.top + field.height / 2), '#1a1d2e', `${input} background (slate-800)`);
			}
			for (const [select, box, classes] of boxes) {
				const middle = box.top + box.height / 2;
				expectColour(at(box.left + 4, middle), '#1a1d2e', `${select} background (slate-800)`);
				expectColour(at(box.left + box.width / 2, box.top), '#252a3a', `${select} top border (slate-700)`);
				if (classes.split(' ').includes('korvane-input')) expect(box.height, `${select} height`).toBe(inputHeight);
				// The chevron: light strokes in the box's right end, on the slate-800 ground.
				let strokes = 0;
				for (let x = box.right - 28; x < box.right - 4; x++) {
					for (let y = middle - 6; y <= middle + 6; y++) if (at(x, y)[2] > 0x70) strokes += 1;
				}
				expect(strokes, `${select} chevron`).toBeGreaterThan(6);
			}
		}
		expect(inputHeight).toBe(38);
	});

	test('the open list of a selection is a dark menu, and the window still reports the desktop\'s light theme', async () => {
		await routeTo('/reports');
		await waitForPath('/reports');
		await h.page.waitFor(() => document.getElementById('rpt-framework') !== null, { message: 'the framework selection' });
		const box = await rect('#rpt-framework');
		const origin = await h.window.geometry();
		const before = new Set(await h.x.search({ name: '', maxDepth: 1 }));
		await h.x.click(origin.x + box.left + box.width / 2, origin.y + box.top + box.height / 2);
		const menu = await waitFor(
			async () => (await h.x.search({ name: '', maxDepth: 1 })).find((id) => !before.has(id)) ?? null,
			{ timeout: 10000, message: 'the selection\'s list to open' }
		);
		try {
			const ground = await commonestColour(menu, 'selection-list');
			expect(Math.max(...ground), `the list's background rgb(${ground})`).toBeLessThan(80);
		} finally {
			await h.x.key('Escape');
			await waitFor(async () => !(await h.x.isViewable(menu)), { timeout: 10000, message: 'the list to close' });
		}
		expect(await h.page.ipc('plugin:window|theme', {})).toEqual({ ok: true, value: 'light' });
	});
});

// --- leaving --------------------------------------------------------------------------

describe('logging out', () => {
	test('the user card\'s button ends the session and shows "/login" without the sidebar', async () => {
		h.cloud.clearRequests();
		await click('aside button[title="Logout"]');
		await waitForPath('/login');
		await h.page.waitFor(() => document.getElementById('login-email') !== null, { message: 'the login form' });
		expect(await layout()).toMatchObject({ path: '/login', sidebar: false, loginForm: true });
		expect(h.cloud.requests.some((r) => r.method === 'POST' && r.path === '/auth/logout')).toBe(true);
		expect(await storedTokens()).toEqual([null, null]);
		await waitFor(() => !h.home.exists('.korvane/auth.json'), { message: '.korvane/auth.json to be removed' });
	});

	test('signed out, any other route is sent back to "/login"', async () => {
		await routeTo('/settings');
		await waitFor(async () => (await layout()).loginForm, { message: 'the login page after the gate' });
		expect(await layout()).toMatchObject({ path: '/login', sidebar: false });
	});
});
