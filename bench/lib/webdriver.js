// The test build under WebKitWebDriver, for what only the page itself can
// tell: storing a signed-in session in a HOME, and timings taken inside the page.
import path from 'node:path';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { launchProgram, startDriver } from '../../tests/e2e/harness/driver.js';
import { waitFor } from '../../tests/e2e/harness/wait.js';
import { baseEnv } from './rig.js';

const require = createRequire(import.meta.url);
const { By } = require('selenium-webdriver');

export { By };

/** Starts WebKitWebDriver and the program in one session (`env` added to theirs); stop() ends both. */
export async function openSession({ binary, display, home, logDir, name, env: extra = {} }) {
	const launchDir = path.join(home.path, '.bench-launches');
	mkdirSync(launchDir, { recursive: true });
	const env = { ...baseEnv(), ...home.env, DISPLAY: display, KORVANE_E2E_LAUNCH_DIR: launchDir, ...extra };
	const driver = await startDriver({ env, logFile: path.join(logDir, `${name}-webdriver.log`) });
	let program;
	try {
		program = await launchProgram({ driver, binary, launchDir });
	} catch (error) {
		await driver.stop();
		throw error;
	}
	const wd = program.webdriver;
	const session = {
		wd,
		program,
		evaluate: (fn, ...args) => wd.executeScript(`return (${fn.toString()}).apply(null, arguments);`, ...args),
		execAsync: (body, ...args) => wd.executeAsyncScript(body, ...args),
		waitFor: (fn, { timeout = 15000, message, args = [] } = {}) =>
			waitFor(() => session.evaluate(fn, ...args), { timeout, interval: 50, message: message ?? fn.toString().slice(0, 100) }),
		async stop() {
			await program.quit();
			await driver.stop();
		}
	};
	await session.waitFor(() => document.readyState === 'complete', { message: 'the page document' });
	return session;
}

/** Signs in through the login page, so that the HOME's web profile holds the session. */
export async function storeSession({ binary, display, home, logDir, account }) {
	const s = await openSession({ binary, display, home, logDir, name: 'sign-in' });
	try {
		await s.waitFor(() => location.pathname === '/login' && document.querySelector('input[type="password"]'), {
			timeout: 30000,
			message: 'the login form'
		});
		const email = await s.wd.findElement(By.css('input[type="email"], input[placeholder="you@example.com"]'));
		await email.sendKeys(account.email);
		await (await s.wd.findElement(By.css('input[type="password"]'))).sendKeys(account.password);
		await (await s.wd.findElement(By.css('button[type="submit"]'))).click();
		await s.waitFor(() => location.pathname === '/dashboard' && localStorage.getItem('korvane_refresh_token'), {
			timeout: 30000,
			message: 'the dashboard after signing in'
		});
	} finally {
		await s.stop();
	}
}
