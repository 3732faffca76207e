// End-to-end harness: one private desktop per suite (Xvfb, a tray host, a
// throwaway HOME), the fake engine and cloud in this process, and the program
// under WebKitWebDriver. Suites call useE2E() at top level; it registers the
// Vitest hooks that start and tear everything down, and prints diagnostics
// when a test fails.
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { randomBytes } from 'node:crypto';
import { startTray, startXvfb } from './display.js';
import { launchProgram, startDriver, withTimeout } from './driver.js';
import { startRecorder } from './loopback.js';
import { createPage } from './page.js';
import { pngStats } from './png.js';
import { installExitHandlers, killAllTrackedSync, trackedProcesses, familyOf } from './processes.js';
import { createTray, DEFAULT_MENU } from './tray.js';
import { waitFor } from './wait.js';
import { createX11 } from './x11.js';

export { waitFor, sleep, GiveUp } from './wait.js';
export { pngStats, decodePng } from './png.js';
export { startRecorder } from './loopback.js';
export { createTray } from './tray.js';

export const REPO_ROOT = fileURLToPath(new URL('../../../', import.meta.url));
export const DEFAULT_BINARY = path.join(REPO_ROOT, 'out/korvane-test');
export const PAGE_ORIGIN = 'korvane://localhost';
export const PAGE_URL = `${PAGE_ORIGIN}/index.html`;
// Compiled into the test build as its cloud origin.
export const CLOUD_PORT = 18780;
export const WINDOW_TITLE = 'KORVANE';

// The page has loaded and the client router has mounted something beside the
// boot script in the mount point.
export const appMounted = () =>
	document.readyState === 'complete' &&
	[...(document.querySelector('body > div[style*="display: contents"]')?.children ?? [])].some((el) => el.tagName !== 'SCRIPT');

const keep = () => process.env.KORVANE_E2E_KEEP === '1';

function programFromEnv() {
	const binary = process.env.KORVANE_E2E_BINARY || DEFAULT_BINARY;
	let args = [];
	if (process.env.KORVANE_E2E_ARGS) {
		const text = process.env.KORVANE_E2E_ARGS.trim();
		args = text.startsWith('[') ? JSON.parse(text) : text.split(/\s+/);
	}
	return { binary, args };
}

async function importFixture(relative, name) {
	const file = path.join(REPO_ROOT, relative);
	if (!existsSync(file)) throw new Error(`${relative} is missing; this suite needs its ${name}`);
	const module = await import(pathToFileURL(file).href);
	if (typeof module[name] !== 'function') throw new Error(`${relative} does not export ${name}`);
	return module[name];
}

function writeTree(root, files) {
	for (const [relative, content] of Object.entries(files ?? {})) {
		const target = path.join(root, relative);
		if (!target.startsWith(root + path.sep)) throw new Error(`home file outside HOME: ${relative}`);
		mkdirSync(path.dirname(target), { recursive: true });
		const data = typeof content === 'string' || Buffer.isBuffer(content) ? content : JSON.stringify(content, null, 2);
		writeFileSync(target, data);
	}
}

function slug(text) {
	return text.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 80) || 'test';
}

function tail(file, lines = 80) {
	if (!existsSync(file)) return '(no log)';
	const text = readFileSync(file, 'utf8').trimEnd().split('\n');
	return text.slice(-lines).join('\n');
}

function formatRequests(requests) {
	if (!requests) return '  (peer not started)';
	if (requests.length === 0) return '  (none)';
	return requests
		.map((r) => {
			const at = r.at ? new Date(r.at).toISOString().slice(11, 23) : '';
			let body = r.body === undefined || r.body === null || r.body === '' ? '' : typeof r.body === 'string' ? r.body : JSON.stringify(r.body);
			if (body.length > 300) body = `${body.slice(0, 300)}…`;
			const origin = r.headers?.origin ? ` origin=${r.headers.origin}` : '';
			const auth = r.headers?.authorization ? ' auth=yes' : '';
			return `  ${at} ${r.method} ${r.path}${origin}${auth}${body ? ` ${body}` : ''}`;
		})
		.join('\n');
}

/**
 * Creates a suite's harness without registering hooks (useE2E does that).
 * options:
 *   home:     files to create in the test HOME, { '.korvane/x': 'text' | Buffer | JSON value }
 *   engine:   false, or options for startFakeEngine plus discovery (default true:
 *             it writes .korvane/daemon_port and daemon_token into HOME)
 *   cloud:    false, or options for startFakeCloud (always on CLOUD_PORT)
 *   launch:   start the program in beforeAll (default true)
 *   binary, args: the program (default out/korvane-test, or KORVANE_E2E_BINARY/KORVANE_E2E_ARGS)
 *   ready:    page function that is truthy once the page has started (default: appMounted)
 *   menu:     the tray menu's item texts in keyboard order
 *   env:      extra environment for every process started
 *   watchdogMs: the whole suite is ended after this long (default 15 min)
 */
export function createSuite(name, options = {}) {
	const artifacts = path.join(REPO_ROOT, 'out/e2e-artifacts', name);
	const runId = process.env.KORVANE_E2E_RUN || `${process.pid}-${randomBytes(4).toString('hex')}`;
	let program = null;
	let launchCount = 0;
	let windowId = null;
	let watchdog = null;
	const recorders = [];

	const h = {
		name,
		artifacts,
		runId,
		options,
		homeDir: null,
		display: null,
		env: null,
		x: null,
		tray: null,
		xvfb: null,
		trayHost: null,
		driver: null,
		engine: null,
		cloud: null,
		get program() {
			return program;
		},
		page: createPage(() => program),

		async start() {
			installExitHandlers();
			rmSync(artifacts, { recursive: true, force: true });
			mkdirSync(artifacts, { recursive: true });
			const watchdogMs = options.watchdogMs ?? Number(process.env.KORVANE_E2E_WATCHDOG_MS || 15 * 60 * 1000);
			watchdog = setTimeout(() => {
				writeSync(2, `[e2e] watchdog: suite "${name}" ran for more than ${watchdogMs} ms; ending every process it started\n`);
				killAllTrackedSync();
				// process.exit is Vitest's own in a worker and does not end it.
				process.kill(process.pid, 'SIGKILL');
			}, watchdogMs);
			watchdog.unref();

			h.homeDir = mkdtempSync(path.join(tmpdir(), process.env.KORVANE_E2E_RUN ? 'home-' : `korvane-e2e-${slug(name)}-`));
			const xdg = {
				XDG_CONFIG_HOME: path.join(h.homeDir, '.config'),
				XDG_DATA_HOME: path.join(h.homeDir, '.local/share'),
				XDG_CACHE_HOME: path.join(h.homeDir, '.cache'),
				XDG_STATE_HOME: path.join(h.homeDir, '.local/state'),
				XDG_RUNTIME_DIR: path.join(h.homeDir, '.runtime')
			};
			for (const dir of Object.values(xdg)) mkdirSync(dir, { recursive: true });
			chmodSync(xdg.XDG_RUNTIME_DIR, 0o700);
			const launchDir = path.join(h.homeDir, '.e2e-launches');
			mkdirSync(launchDir);
			h.launchDir = launchDir;
			writeTree(h.homeDir, options.home);

			// A clean environment: nothing of the caller's desktop, no session bus
			// (so no dbus-daemon or at-spi is started on the program's behalf).
			h.env = {
				PATH: process.env.PATH,
				LANG: 'C.UTF-8',
				...(process.env.TZ ? { TZ: process.env.TZ } : {}),
				HOME: h.homeDir,
				...xdg,
				DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
				NO_AT_BRIDGE: '1',
				GTK_A11Y: 'none',
				GDK_BACKEND: 'x11',
				KORVANE_E2E_RUN: runId,
				KORVANE_E2E_LAUNCH_DIR: launchDir,
				...options.env
			};

			h.xvfb = await startXvfb({ env: h.env, logFile: path.join(artifacts, 'xvfb.log') });
			h.display = h.xvfb.display;
			h.env.DISPLAY = h.display;
			h.x = createX11(h.display, h.env);
			h.trayHost = await startTray({ display: h.display, env: h.env, logFile: path.join(artifacts, 'trayer.log') });
			h.tray = createTray(h.x, { menu: options.menu ?? DEFAULT_MENU });

			if (options.cloud !== false) {
				const startFakeCloud = await importFixture('tests/fixtures/cloud/server.js', 'startFakeCloud');
				try {
					h.cloud = await startFakeCloud({ ...options.cloud, port: CLOUD_PORT, host: '127.0.0.1' });
				} catch (error) {
					if (error.code === 'EADDRINUSE') {
						throw new Error(
							`port ${CLOUD_PORT} (the test build's cloud) is taken; run suites through tests/e2e/run.js, which gives each its own network namespace`
						);
					}
					throw error;
				}
			}
			if (options.engine !== false) {
				const startFakeEngine = await importFixture('tests/fixtures/engine/server.js', 'startFakeEngine');
				const { discovery = true, ...engineOptions } = options.engine ?? {};
				h.engine = await startFakeEngine({ ...engineOptions, home: discovery ? h.homeDir : null });
			}

			h.driver = await startDriver({ env: h.env, logFile: path.join(artifacts, 'program.log') });
			if (options.launch !== false) await h.launch();
		},

		/** Starts the program in a new WebDriver session and waits for its page. */
		async launch({ capabilities } = {}) {
			if (program?.isRunning()) throw new Error('the program is already running; quit() or restart() it first');
			// A program that ended on its own still has a session (and maybe orphans) to clear.
			if (program) await program.quit();
			const fromEnv = programFromEnv();
			const binary = options.binary ?? fromEnv.binary;
			const args = options.args ?? fromEnv.args;
			launchCount += 1;
			program = await launchProgram({ driver: h.driver, binary, args, launchDir: h.launchDir, capabilities });
			await h.waitForPage();
			return program;
		},

		/** Waits for the page document (and the suite's own ready condition), then records its console. */
		async waitForPage({ timeout = 30000 } = {}) {
			const ready = options.ready ?? appMounted;
			await h.page.waitFor(ready, { timeout, message: 'the page to be ready' });
			await h.page.installConsoleCapture();
		},

		/** Loads a URL in the view (a full document load) and records its console. */
		async navigate(url) {
			await h.page.webdriver().get(url);
			await h.waitForPage();
		},

		async quit() {
			if (program) await program.quit();
		},

		async restart() {
			await h.quit();
			return h.launch();
		},

		/** The program's main window as X sees it. */
		window: {
			// Found among the visible windows (GDK's hidden helper windows carry the
			// title too), then remembered for this run of the program so that a
			// hidden window keeps its id.
			async id({ timeout = 15000 } = {}) {
				if (windowId && windowId.pid === program?.pid && (await h.x.exists(windowId.id))) return windowId.id;
				const id = await waitFor(
					async () => {
						const found = await h.x.search({ name: `^${WINDOW_TITLE}$` });
						return found.length === 1 ? found[0] : null;
					},
					{ timeout, message: `exactly one visible window titled "${WINDOW_TITLE}"` }
				);
				windowId = { id, pid: program?.pid };
				return id;
			},
			/** Whether the window is mapped right now (hidden windows stay findable by id). */
			async isVisible() {
				return h.x.isViewable(await h.window.id());
			},
			async geometry() {
				return h.x.geometry(await h.window.id());
			},
			async sizeHints() {
				return h.x.sizeHints(await h.window.id());
			},
			async resize(width, height) {
				return h.x.resize(await h.window.id(), width, height);
			}
		},

		home: {
			path: (relative = '') => path.join(h.homeDir, relative),
			exists: (relative) => existsSync(path.join(h.homeDir, relative)),
			read: (relative) => readFileSync(path.join(h.homeDir, relative), 'utf8'),
			readJson: (relative) => JSON.parse(readFileSync(path.join(h.homeDir, relative), 'utf8')),
			write: (relative, content) => writeTree(h.homeDir, { [relative]: content }),
			remove: (relative) => rmSync(path.join(h.homeDir, relative), { force: true, recursive: true }),
			list: (relative = '') => (existsSync(path.join(h.homeDir, relative)) ? readdirSync(path.join(h.homeDir, relative)) : [])
		},

		/** A loopback server recording what reaches it; closed at teardown, shown in diagnostics. */
		async recorder(label = 'loopback server', options) {
			const server = await startRecorder(options);
			recorders.push({ label, server });
			return server;
		},

		/** Saves a PNG of the page under the suite's artifacts and returns its path and statistics. */
		async screenshot(label) {
			const file = path.join(artifacts, `${slug(label)}.png`);
			const png = await h.page.screenshot();
			writeFileSync(file, png);
			return { file, png, ...pngStats(png) };
		},

		async screenScreenshot(label) {
			return h.x.screenshot(path.join(artifacts, `${slug(label)}-screen.png`));
		},

		/** Everything worth seeing when a test failed; printed and saved beside the screenshots. */
		async diagnose(label) {
			const base = slug(label);
			const sections = [`===== e2e diagnostics: ${name} › ${label} =====`];
			const attempt = async (title, fn, ms = 8000) => {
				try {
					sections.push(`--- ${title}\n${await withTimeout(Promise.resolve().then(fn), ms, title)}`);
				} catch (error) {
					sections.push(`--- ${title}\n  (unavailable: ${error.message.split('\n')[0]})`);
				}
			};
			sections.push(
				`--- program\n  ${program ? `pid ${program.pid}, ${program.isRunning() ? 'running' : `ended with status ${program.exitStatus()}`}, launch ${launchCount}` : 'not started'}` +
					`\n  display ${h.display}, HOME ${h.homeDir}`
			);
			if (program?.sessionAlive && program.isRunning()) {
				await attempt('page URL', () => h.page.url());
				await attempt('page console (recorded since the harness attached to this document)', async () => {
					const messages = await h.page.consoleMessages();
					if (messages === null) return '  (no record: the document was replaced after the harness attached)';
					if (messages.length === 0) return '  (empty)';
					return messages.map((m) => `  ${new Date(m.at).toISOString().slice(11, 23)} [${m.level}] ${m.text}`).join('\n');
				});
				await attempt('page screenshot', async () => {
					const file = path.join(artifacts, `${base}-page.png`);
					writeFileSync(file, await h.page.screenshot());
					return `  ${file}`;
				}, 15000);
			}
			if (h.x) await attempt('screen screenshot', async () => `  ${await h.x.screenshot(path.join(artifacts, `${base}-screen.png`))}`, 20000);
			sections.push(`--- fake engine requests${h.engine ? ` (port ${h.engine.port})` : ''}\n${formatRequests(h.engine?.requests)}`);
			sections.push(`--- fake cloud requests (port ${CLOUD_PORT})\n${formatRequests(h.cloud?.requests)}`);
			for (const { label: recorderLabel, server } of recorders) {
				sections.push(`--- ${recorderLabel} requests (port ${server.port})\n${formatRequests(server.requests)}`);
			}
			sections.push(`--- program and driver output (last lines of ${path.join(artifacts, 'program.log')})\n${tail(path.join(artifacts, 'program.log'))}`);
			const text = sections.join('\n');
			writeFileSync(path.join(artifacts, `${base}-diagnostics.txt`), `${text}\n`);
			console.error(text);
			return text;
		},

		async stop() {
			if (watchdog) clearTimeout(watchdog);
			if (keep()) {
				const pids = trackedProcesses().map((p) => `${p.name}=${p.pid}`).join(' ');
				console.error(
					`[e2e] KORVANE_E2E_KEEP=1: left running on display ${h.display} with HOME ${h.homeDir}: ${pids}` +
						`\n[e2e] WebDriver: ${h.driver?.url}; end them with: kill -- ${trackedProcesses().map((p) => `-${p.pid}`).join(' ')}`
				);
				return;
			}
			const errors = [];
			const step = async (fn) => {
				try {
					await fn();
				} catch (error) {
					errors.push(error);
				}
			};
			await step(() => h.quit());
			await step(() => h.driver?.stop());
			await step(() => h.trayHost?.stop());
			await step(() => h.xvfb?.stop());
			await step(async () => h.engine && (await h.engine.close()));
			await step(async () => h.cloud && (await h.cloud.close()));
			for (const { server } of recorders) await step(() => server.close());
			// Anything tracked that is still around (orphaned web processes) goes now.
			const left = trackedProcesses().flatMap((p) => familyOf(p.pid));
			if (left.length) killAllTrackedSync();
			if (h.homeDir) rmSync(h.homeDir, { recursive: true, force: true });
			if (errors.length) throw errors[0];
		}
	};
	return h;
}

/** Registers the suite's hooks and returns its harness. */
export function useE2E(name, options = {}) {
	const h = createSuite(name, options);
	beforeAll(async () => {
		try {
			await h.start();
		} catch (error) {
			await h.diagnose(`start-up: ${error.message.split('\n')[0]}`).catch(() => {});
			throw error;
		}
	}, options.startTimeout ?? 120000);
	afterAll(() => h.stop(), 60000);
	beforeEach((context) => {
		context.onTestFailed(() => h.diagnose(context.task.name).then(() => undefined), 90000);
	});
	return h;
}
