// Script access to the page: run code in it, wait on it, and keep a record of
// its console. WebKitWebDriver has no log endpoint, so the harness wraps
// console.* in the page itself; whatever the page logged before that (and
// before each new document) is lost to this record.

import { waitFor } from './wait.js';

// Runs in the page; the buffer lives on window and dies with the document.
const CONSOLE_CAPTURE = `
if (!window.__korvaneE2E) {
	const buffer = [];
	window.__korvaneE2E = { console: buffer, installedAt: Date.now(), url: location.href };
	const describe = (value) => {
		if (typeof value === 'string') return value;
		if (value instanceof Error) return value.stack ? value.name + ': ' + value.message + '\\n' + value.stack : String(value);
		try { const text = JSON.stringify(value); return text === undefined ? String(value) : text; } catch { return String(value); }
	};
	const push = (level, values) => {
		buffer.push({ level, at: Date.now(), text: values.map(describe).join(' ') });
		if (buffer.length > 2000) buffer.splice(0, buffer.length - 2000);
	};
	for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
		const original = console[level];
		console[level] = function (...values) { push(level, values); return original.apply(this, values); };
	}
	window.addEventListener('error', (event) => push('uncaught', [event.message + ' (' + event.filename + ':' + event.lineno + ')']));
	window.addEventListener('unhandledrejection', (event) => push('unhandledrejection', [event.reason]));
	document.addEventListener('securitypolicyviolation', (event) =>
		push('csp', [event.effectiveDirective + ' refused ' + (event.blockedURI || 'an inline script') + ' (' + event.sourceFile + ':' + event.lineNumber + ')']));
}
return true;
`;

export function createPage(getProgram) {
	const webdriver = () => {
		const program = getProgram();
		if (!program) throw new Error('the program is not running under a WebDriver session');
		return program.webdriver;
	};

	const page = {
		webdriver,
		/** Runs a function body in the page; a returned promise is awaited. */
		async exec(body, ...args) {
			return webdriver().executeScript(body, ...args);
		},
		/** Runs a function in the page with JSON arguments: evaluate((a, b) => a + b, 1, 2). */
		async evaluate(fn, ...args) {
			return webdriver().executeScript(`return (${fn.toString()}).apply(null, arguments);`, ...args);
		},
		/** Runs a callback-style script: its last argument is the callback. */
		async execAsync(body, ...args) {
			return webdriver().executeAsyncScript(body, ...args);
		},
		/**
		 * Sends one raw bridge message ({cmd, args} or {cmd, bytes, headers}) from
		 * the page; answers { ok: true, value } or { ok: false, error }.
		 */
		async post(message) {
			return page.execAsync(
				`const done = arguments[arguments.length - 1];
				 window.webkit.messageHandlers.ipc.postMessage(arguments[0]).then(
				   (value) => done({ ok: true, value: value === undefined ? null : value }),
				   (error) => done({ ok: false, error: error instanceof Error ? error.message : String(error) }));`,
				message
			);
		},
		/** One command with JSON arguments, answered as post() does. */
		async ipc(cmd, args = {}) {
			return page.post({ cmd, args });
		},
		/** Polls a page function until it gives a truthy value, and returns it. */
		async waitFor(fn, { timeout = 10000, interval = 100, message, args = [] } = {}) {
			return waitFor(() => page.evaluate(fn, ...args), {
				timeout,
				interval,
				message: message ?? `the page to satisfy ${fn.toString().slice(0, 120)}`
			});
		},
		async url() {
			return webdriver().getCurrentUrl();
		},
		async title() {
			return webdriver().getTitle();
		},
		async text(selector) {
			return page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
		},
		async installConsoleCapture() {
			return webdriver().executeScript(CONSOLE_CAPTURE);
		},
		/** The console record of the current document, or null when there is none. */
		async consoleMessages() {
			return webdriver().executeScript('return window.__korvaneE2E ? window.__korvaneE2E.console : null;');
		},
		/** PNG bytes of the page as the view shows it. */
		async screenshot() {
			return Buffer.from(await webdriver().takeScreenshot(), 'base64');
		},
		alert: {
			async text() {
				return webdriver().switchTo().alert().getText();
			},
			async accept() {
				return webdriver().switchTo().alert().accept();
			},
			async dismiss() {
				return webdriver().switchTo().alert().dismiss();
			},
			/** Waits for a prompt (alert, confirm) to be open and returns its text. */
			async waitFor({ timeout = 10000 } = {}) {
				const open = await waitFor(async () => ({ text: await webdriver().switchTo().alert().getText() }), {
					timeout,
					message: 'a page prompt to open'
				});
				return open.text;
			}
		}
	};
	return page;
}
