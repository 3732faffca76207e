// WebKitWebDriver and the program it starts. The driver launches the program
// from the session's capabilities; a small shell wrapper sits between them so
// that the program's pid and exit status are known (the driver reports neither).
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { childrenOf, commandLine, endFamily, familyOf, isAlive, startProcess, stopProcess } from './processes.js';
import { GiveUp, sleep, waitFor } from './wait.js';

const require = createRequire(import.meta.url);
const { WebDriver, Capabilities } = require('selenium-webdriver');
const seleniumHttp = require('selenium-webdriver/http');

const WRAPPER = fileURLToPath(new URL('./launch-wrapper.sh', import.meta.url));

export async function freePort(host = '127.0.0.1') {
	return new Promise((resolve, reject) => {
		const server = createServer();
		server.once('error', reject);
		server.listen(0, host, () => {
			const { port } = server.address();
			server.close(() => resolve(port));
		});
	});
}

/** Gives up on a promise after ms, so a hung browser cannot hang teardown. */
export function withTimeout(promise, ms, what) {
	let timer;
	return Promise.race([
		promise.finally(() => clearTimeout(timer)),
		new Promise((_, reject) => {
			timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
		})
	]);
}

export async function startDriver({ env, logFile }) {
	const port = await freePort();
	const proc = startProcess('WebKitWebDriver', 'WebKitWebDriver', [`--port=${port}`], { env, logFile });
	await proc.started;
	const url = `http://127.0.0.1:${port}`;
	await waitFor(
		async () => {
			if (proc.exited) throw new GiveUp(`WebKitWebDriver exited with ${proc.exitCode ?? proc.signal} (${logFile})`);
			const answer = await fetch(`${url}/status`);
			return answer.ok;
		},
		{ timeout: 15000, interval: 50, message: 'WebKitWebDriver to answer /status' }
	);
	return { url, port, process: proc, stop: () => stopProcess(proc) };
}

/**
 * One run of the program under one WebDriver session. exitStatus() reads what
 * the wrapper recorded; null while the program runs.
 */
export async function launchProgram({ driver, binary, args = [], launchDir, capabilities = {}, timeout = 60000 }) {
	if (!existsSync(binary)) throw new Error(`the program to test is missing: ${binary}`);
	const known = new Set(childrenOf(driver.process.pid).map((row) => row.pid));
	const caps = new Capabilities();
	caps.set('webkitgtk:browserOptions', { binary: '/bin/sh', args: [WRAPPER, binary, ...args] });
	// Prompts stay open until a test answers them (the default would dismiss them).
	caps.set('unhandledPromptBehavior', 'ignore');
	for (const [key, value] of Object.entries(capabilities)) caps.set(key, value);

	const executor = new seleniumHttp.Executor(new seleniumHttp.HttpClient(driver.url));
	const started = Date.now();
	const statusBefore = new Set(statusFiles(launchDir));
	const session = WebDriver.createSession(executor, caps);
	let webdriver;
	// A program that dies at start would otherwise leave getSession() waiting
	// for the whole timeout: watch for the wrapper's status file meanwhile.
	let watching = true;
	const died = (async () => {
		while (watching) {
			const fresh = statusFiles(launchDir).find((name) => !statusBefore.has(name));
			if (fresh) {
				const status = readFileSync(path.join(launchDir, fresh), 'utf8').trim();
				throw new Error(`the program ended with status ${status} before the WebDriver session started (see program.log)`);
			}
			await sleep(100);
		}
	})();
	try {
		await Promise.race([withTimeout(session.getSession(), timeout, 'starting a WebDriver session'), died]);
		webdriver = session;
	} catch (error) {
		watching = false;
		await endStrays(driver, known);
		throw error;
	} finally {
		watching = false;
		died.catch(() => {});
	}

	const wrapperPid = await waitFor(
		() => childrenOf(driver.process.pid).find((row) => !known.has(row.pid) && commandLine(row.pid).includes(WRAPPER))?.pid,
		{ timeout: 5000, interval: 20, message: 'the launch wrapper under WebKitWebDriver' }
	);
	const pidFile = path.join(launchDir, `${wrapperPid}.pid`);
	const statusFile = path.join(launchDir, `${wrapperPid}.status`);
	const pid = await waitFor(() => existsSync(pidFile) && Number(readFileSync(pidFile, 'utf8')), {
		timeout: 5000,
		interval: 20,
		message: `the program's pid in ${pidFile}`
	});

	const program = {
		webdriver,
		pid,
		wrapperPid,
		binary,
		startedAt: started,
		sessionAlive: true,
		/** The exit status once the program has ended, else null. */
		exitStatus() {
			return existsSync(statusFile) ? Number(readFileSync(statusFile, 'utf8')) : null;
		},
		isRunning() {
			return isAlive(pid);
		},
		/** The program and the processes under it (web, network, bwrap), with their command lines. */
		processes() {
			return familyOf(pid).map((p) => ({ pid: p, command: commandLine(p) }));
		},
		async waitForExit({ timeout: ms = 10000 } = {}) {
			return waitFor(() => {
				const status = program.exitStatus();
				return status === null ? null : { status };
			}, { timeout: ms, interval: 50, message: `the program (pid ${pid}) to exit` }).then((r) => r.status);
		},
		/** Ends the session; a program that outlives it is stopped by signal. */
		async quit({ graceMs = 5000 } = {}) {
			if (program.sessionAlive) {
				program.sessionAlive = false;
				try {
					await withTimeout(webdriver.quit(), 15000, 'ending the WebDriver session');
				} catch {
					// The program may already be gone (tray "Quit"), or the session hung.
				}
			}
			const deadline = Date.now() + graceMs;
			while (Date.now() < deadline && (isAlive(pid) || isAlive(wrapperPid))) await sleep(50);
			// One stop signal, through the wrapper, which passes it on: a second
			// one during the stop would end the program at once.
			if (isAlive(wrapperPid) && isAlive(pid)) {
				try {
					process.kill(wrapperPid, 'SIGTERM');
				} catch {
					// ended meanwhile
				}
				const stopBy = Date.now() + 3000;
				while (Date.now() < stopBy && isAlive(pid)) await sleep(50);
			}
			if (isAlive(wrapperPid)) await endFamily(wrapperPid);
			if (isAlive(pid)) await endFamily(pid);
			await endStrays(driver, known);
		}
	};
	return program;
}

function statusFiles(dir) {
	try {
		return readdirSync(dir).filter((name) => name.endsWith('.status'));
	} catch {
		return [];
	}
}

// Whatever the driver started for this session and left behind.
async function endStrays(driver, known) {
	for (const row of childrenOf(driver.process.pid)) if (!known.has(row.pid)) await endFamily(row.pid);
}
