// Every process a suite starts is registered here, so that teardown, the
// watchdog and the exit handlers can end exactly those processes and whatever
// they spawned (the program, its web and network processes, bwrap), and
// nothing that belongs to anyone else.
import { spawn } from 'node:child_process';
import { openSync, closeSync, readdirSync, readFileSync } from 'node:fs';

const tracked = new Set();

/** One line of /proc/<pid>/stat, parsed: comm may itself hold spaces and parentheses. */
function readStat(pid) {
	try {
		const raw = readFileSync(`/proc/${pid}/stat`, 'utf8');
		const close = raw.lastIndexOf(')');
		const comm = raw.slice(raw.indexOf('(') + 1, close);
		const rest = raw.slice(close + 2).split(' ');
		return { pid, comm, state: rest[0], ppid: Number(rest[1]), pgid: Number(rest[2]) };
	} catch {
		return null;
	}
}

export function processTable() {
	const rows = [];
	for (const name of readdirSync('/proc')) {
		if (!/^\d+$/.test(name)) continue;
		const row = readStat(Number(name));
		if (row) rows.push(row);
	}
	return rows;
}

export function isAlive(pid) {
	const row = readStat(pid);
	return row !== null && row.state !== 'Z' && row.state !== 'X';
}

export function commandLine(pid) {
	try {
		return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
	} catch {
		return [];
	}
}

export function childrenOf(pid, table = processTable()) {
	return table.filter((row) => row.ppid === pid);
}

/** The pid and everything below it, plus every member of its process group (orphans keep the group). */
export function familyOf(pid, table = processTable()) {
	const found = new Set([pid]);
	let grew = true;
	while (grew) {
		grew = false;
		for (const row of table) {
			if (!found.has(row.pid) && (found.has(row.ppid) || row.pgid === pid)) {
				found.add(row.pid);
				grew = true;
			}
		}
	}
	return [...found].filter((p) => table.some((row) => row.pid === p && row.state !== 'Z'));
}

function signalAll(pids, signal) {
	for (const pid of pids) {
		try {
			process.kill(pid, signal);
		} catch {
			// already gone
		}
	}
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** SIGTERM the family, give it graceMs, then SIGKILL whatever is left. */
export async function endFamily(pid, { graceMs = 3000 } = {}) {
	let family = familyOf(pid);
	if (family.length === 0) return;
	signalAll(family, 'SIGTERM');
	const deadline = Date.now() + graceMs;
	while (Date.now() < deadline) {
		family = familyOf(pid).filter(isAlive);
		if (family.length === 0) return;
		await sleep(50);
	}
	signalAll(familyOf(pid), 'SIGKILL');
	const hard = Date.now() + 2000;
	while (Date.now() < hard && familyOf(pid).some(isAlive)) await sleep(20);
}

/**
 * Starts a process in a process group of its own (so that its descendants can
 * be found even after they are orphaned), with stdout and stderr appended to
 * logFile. extraStdio adds descriptors from fd 3 on.
 */
export function startProcess(name, command, args, { env, logFile, cwd, extraStdio = [] } = {}) {
	const fd = logFile ? openSync(logFile, 'a') : 'ignore';
	const child = spawn(command, args, {
		env,
		cwd,
		detached: true,
		stdio: ['ignore', fd, fd, ...extraStdio]
	});
	if (typeof fd === 'number') closeSync(fd);
	const entry = {
		name,
		child,
		pid: child.pid,
		exitCode: null,
		signal: null,
		exited: false,
		started: new Promise((resolve, reject) => {
			child.once('spawn', resolve);
			child.once('error', (error) => reject(new Error(`could not start ${name} (${command}): ${error.message}`)));
		})
	};
	entry.done = new Promise((resolve) => {
		child.once('exit', (code, signal) => {
			entry.exited = true;
			entry.exitCode = code;
			entry.signal = signal;
			resolve({ code, signal });
		});
		child.once('error', () => resolve({ code: null, signal: null }));
	});
	child.unref();
	tracked.add(entry);
	entry.done.then(() => {
		// The group may still hold orphans (web processes): keep the entry until
		// they are gone, so teardown still reaches them.
		if (familyOf(entry.pid).length === 0) tracked.delete(entry);
	});
	return entry;
}

export async function stopProcess(entry, options) {
	if (!entry) return;
	await endFamily(entry.pid, options);
	tracked.delete(entry);
}

export function trackedProcesses() {
	return [...tracked];
}

/** Synchronous last resort for exit handlers: SIGKILL every tracked family. */
export function killAllTrackedSync() {
	const table = processTable();
	for (const entry of tracked) signalAll(familyOf(entry.pid, table), 'SIGKILL');
	tracked.clear();
}

let handlersInstalled = false;
/** Ends every tracked process when the test process exits, however it exits. */
export function installExitHandlers() {
	if (handlersInstalled) return;
	handlersInstalled = true;
	process.on('exit', () => {
		if (process.env.KORVANE_E2E_KEEP !== '1') killAllTrackedSync();
	});
	for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
		const handler = () => {
			if (process.env.KORVANE_E2E_KEEP !== '1') killAllTrackedSync();
			// Vitest replaces process.exit in its workers; re-raising the signal
			// ends the process unless someone else handles it too.
			process.removeListener(signal, handler);
			if (process.listenerCount(signal) === 0) process.kill(process.pid, signal);
		};
		process.on(signal, handler);
	}
}
