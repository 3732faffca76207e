// The running program's foundation: its window, how it serves the page files
// and under which policy, and that the page really renders.
import { describe, expect, test } from 'vitest';
import { SCREEN } from '../harness/display.js';
import { useE2E, waitFor, WINDOW_TITLE } from '../harness/index.js';

const h = useE2E('dev-p4');

// Fetches a path of the page's own origin from inside the page.
const fetchFromPage = (requestPath) =>
	h.page.evaluate(async (p) => {
		const answer = await fetch(p, { cache: 'no-store' });
		return {
			status: answer.status,
			type: answer.headers.get('content-type'),
			policy: answer.headers.get('content-security-policy'),
			body: await answer.text()
		};
	}, requestPath);

function parsePolicy(header) {
	return Object.fromEntries(
		header
			.split(';')
			.map((part) => part.trim().split(/\s+/))
			.filter((words) => words[0])
			.map(([name, ...sources]) => [name, sources])
	);
}

describe('window', () => {
	test(`opens one window titled "${WINDOW_TITLE}", 1200 × 800 inside, centred on the screen`, async () => {
		const id = await h.window.id();
		expect(await h.x.title(id)).toBe(WINDOW_TITLE);
		expect(await h.x.geometry(id)).toEqual({
			x: (SCREEN.width - 1200) / 2,
			y: (SCREEN.height - 800) / 2,
			width: 1200,
			height: 800
		});
		expect(await h.page.evaluate(() => [window.innerWidth, window.innerHeight])).toEqual([1200, 800]);
	});

	test('cannot be made smaller than 960 × 640, but larger', async () => {
		const hints = await h.window.sizeHints();
		expect(hints.min).toEqual({ width: 960, height: 640 });
		expect(hints.max).toBeNull();
		try {
			expect(await h.window.resize(700, 500)).toMatchObject({ width: 960, height: 640 });
			expect(await h.window.resize(900, 1000)).toMatchObject({ width: 960, height: 1000 });
			expect(await h.window.resize(1400, 900)).toMatchObject({ width: 1400, height: 900 });
			await h.page.waitFor(() => window.innerWidth === 1400 && window.innerHeight === 900, {
				message: 'the page to follow the window to 1400 × 900'
			});
		} finally {
			await h.window.resize(1200, 800);
		}
	});
});

describe('page files', () => {
	test('every route gives the page document with the security policy', async () => {
		const reference = await fetchFromPage('/index.html');
		expect(reference.status).toBe(200);
		expect(reference.type).toMatch(/^text\/html/);
		expect(reference.body).toMatch(/^<!doctype html>/i);
		expect(reference.policy).toBeTruthy();

		for (const route of ['/', '/dashboard', '/settings', '/memories/some-memory-id']) {
			const answer = await fetchFromPage(route);
			expect({ route, status: answer.status, type: answer.type, policy: answer.policy }).toEqual({
				route,
				status: 200,
				type: reference.type,
				policy: reference.policy
			});
			expect(answer.body, route).toBe(reference.body);
		}
	});

	test('the policy allows the page its own origin, the fonts and the loopback engine, and nothing else', async () => {
		const { policy } = await fetchFromPage('/index.html');
		const directives = parsePolicy(policy);
		expect(Object.keys(directives).sort()).toEqual(['connect-src', 'default-src', 'font-src', 'img-src', 'script-src', 'style-src']);
		expect(directives['default-src']).toEqual(["'self'"]);
		expect(directives['style-src']).toEqual(["'self'", "'unsafe-inline'", 'https://fonts.googleapis.com']);
		expect(directives['font-src']).toEqual(['https://fonts.gstatic.com']);
		expect(directives['img-src']).toEqual(["'self'", 'data:']);
		expect(directives['connect-src'][0]).toBe("'self'");
		expect(directives['connect-src']).toContain('http://127.0.0.1:*');
		// Beyond those two only the cloud's origin: no path, no wildcard, no "localhost".
		for (const source of directives['connect-src']) {
			expect(source).toMatch(/^('self'|http:\/\/127\.0\.0\.1:\*|https?:\/\/[^/*\s]+)$/);
			expect(source).not.toMatch(/localhost/);
		}
		const [first, ...hashes] = directives['script-src'];
		expect(first).toBe("'self'");
		expect(hashes.length).toBeGreaterThan(0);
		for (const hash of hashes) expect(hash).toMatch(/^'sha256-[A-Za-z0-9+/]{43}='$/);
	});

	test('the policy lists the hash of the boot script and of every script the page loaded', async () => {
		const { policy } = await fetchFromPage('/index.html');
		const listed = new Set(parsePolicy(policy)['script-src']);
		const hashes = await h.page.evaluate(async () => {
			const sha256 = async (bytes) => {
				const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
				return `'sha256-${btoa(String.fromCharCode(...digest))}'`;
			};
			const boot = document.querySelector('body script:not([src])');
			const scripts = new Set(
				[
					...performance.getEntriesByType('resource').map((entry) => entry.name),
					...[...document.querySelectorAll('link[rel="modulepreload"]')].map((link) => link.href)
				].filter((url) => new URL(url).pathname.endsWith('.js'))
			);
			const files = [];
			for (const url of scripts) {
				const answer = await fetch(url, { cache: 'no-store' });
				files.push({ url, hash: await sha256(await answer.arrayBuffer()) });
			}
			return { boot: await sha256(new TextEncoder().encode(boot.textContent)), files };
		});
		expect(listed.has(hashes.boot), `boot script hash ${hashes.boot}`).toBe(true);
		expect(hashes.files.length).toBeGreaterThan(2);
		expect(hashes.files.filter(({ hash }) => !listed.has(hash))).toEqual([]);
	});

	test.each([
		['/favicon.svg', /^image\/svg\+xml/, (body) => expect(body).toMatch(/^<svg[^>]*viewBox="0 0 32 32"/)],
		['/robots.txt', /^text\/plain/, (body) => expect(body).toBe('# allow crawling everything by default\nUser-agent: *\nDisallow:\n')],
		['/_app/version.json', /^application\/json/, (body) => expect(Object.keys(JSON.parse(body))).toEqual(['version'])]
	])('%s is served as it is, without the policy', async (filePath, type, checkBody) => {
		const answer = await fetchFromPage(filePath);
		expect(answer.status).toBe(200);
		expect(answer.type).toMatch(type);
		expect(answer.policy).toBeNull();
		checkBody(answer.body);
	});
});

describe('policy in force', () => {
	test('the boot script ran, while an inline script the policy does not list is refused', async () => {
		const boot = await h.page.evaluate(() => {
			const config = Object.keys(window).find((key) => key.startsWith('__sveltekit_'));
			return { base: config ? window[config].base : null };
		});
		expect(boot).toEqual({ base: '' });

		const injected = await h.page.evaluate(async () => {
			const refused = [];
			const listen = (event) => refused.push(event.effectiveDirective);
			document.addEventListener('securitypolicyviolation', listen);
			const script = document.createElement('script');
			script.textContent = 'window.__e2eInjectedRan = true;';
			document.body.appendChild(script);
			await new Promise((resolve) => setTimeout(resolve, 200));
			document.removeEventListener('securitypolicyviolation', listen);
			return { ran: window.__e2eInjectedRan === true, refused };
		});
		expect(injected.ran).toBe(false);
		expect(injected.refused.some((directive) => directive.startsWith('script-src'))).toBe(true);
	});

	test('the page reaches 127.0.0.1 but not the same server as "localhost"', async () => {
		const server = await h.recorder('loopback test server');
		const outcome = await h.page.evaluate(async (port) => {
			const attempt = async (url) => {
				try {
					const answer = await fetch(url);
					return { status: answer.status, body: await answer.text() };
				} catch (error) {
					return { error: `${error.name}: ${error.message}` };
				}
			};
			return {
				localhost: await attempt(`http://localhost:${port}/via-localhost`),
				loopback: await attempt(`http://127.0.0.1:${port}/via-loopback`)
			};
		}, server.port);
		expect(outcome.loopback).toEqual({ status: 200, body: '{"ok":true}' });
		expect(outcome.localhost.error).toMatch(/TypeError/);
		const seen = server.requests.filter((r) => r.method === 'GET').map((r) => ({ path: r.path, origin: r.headers.origin }));
		expect(seen).toEqual([{ path: '/via-loopback', origin: 'korvane://localhost' }]);
	});
});

test('the window shows the rendered page', async () => {
	// Painting follows loading; poll until the view has drawn something.
	const shot = await waitFor(
		async () => {
			const taken = await h.screenshot('rendered-page');
			return taken.colours > 32 && taken.stddev > 4 ? taken : null;
		},
		{ timeout: 15000, interval: 250, message: 'a screenshot that is not blank' }
	);
	expect([shot.width, shot.height]).toEqual([1200, 800]);
});
