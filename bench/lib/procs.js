// What a program and the processes it started cost, read from /proc: its
// family (the program, the web and network processes, any sandbox helper),
// their proportional set size, CPU time and context switches.
import { readdirSync, readFileSync } from 'node:fs';
import { familyOf } from '../../tests/e2e/harness/processes.js';

const TICKS_PER_SECOND = 100; // USER_HZ on Linux

function read(path) {
	try {
		return readFileSync(path, 'utf8');
	} catch {
		return null;
	}
}

export { familyOf };

/** Proportional set size of the whole family, in MiB. */
export function pssMiB(pid) {
	let kib = 0;
	for (const member of familyOf(pid)) {
		const match = read(`/proc/${member}/smaps_rollup`)?.match(/^Pss:\s+(\d+) kB/m);
		if (match) kib += Number(match[1]);
	}
	return kib / 1024;
}

function cpuSeconds(pid) {
	const raw = read(`/proc/${pid}/stat`);
	if (!raw) return 0;
	const fields = raw.slice(raw.lastIndexOf(')') + 2).split(' ');
	// utime and stime (fields 14 and 15) include the threads that have ended.
	return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
}

// Per thread: a thread's counts go with it when it ends, so only the threads
// seen at both readings are compared (a sum over the live ones could shrink).
function contextSwitches(pid) {
	const byThread = new Map();
	let tasks = [];
	try {
		tasks = readdirSync(`/proc/${pid}/task`);
	} catch {
		return byThread;
	}
	for (const tid of tasks) {
		const status = read(`/proc/${pid}/task/${tid}/status`);
		if (status === null) continue;
		let total = 0;
		for (const match of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)/gm)) total += Number(match[1]);
		byThread.set(tid, total);
	}
	return byThread;
}

/** A reading of the family's CPU time and context switches, to subtract from a later one. */
export function sample(pid) {
	const members = familyOf(pid);
	const perProcess = new Map(members.map((m) => [m, { cpu: cpuSeconds(m), switches: contextSwitches(m), comm: read(`/proc/${m}/comm`)?.trim() }]));
	return { at: performance.now(), perProcess };
}

/** CPU as % of one core and wake-ups per second between two readings. */
export function usageBetween(before, after) {
	const seconds = (after.at - before.at) / 1000;
	let cpu = 0;
	let switches = 0;
	const byProcess = {};
	for (const [pid, now] of after.perProcess) {
		const then = before.perProcess.get(pid) ?? { cpu: 0, switches: new Map() };
		cpu += now.cpu - then.cpu;
		for (const [tid, count] of now.switches) if (then.switches.has(tid)) switches += count - then.switches.get(tid);
		byProcess[now.comm ?? pid] = ((byProcess[now.comm ?? pid] ?? 0) + ((now.cpu - then.cpu) / seconds) * 100);
	}
	return { cpuPercent: (cpu / seconds) * 100, wakeupsPerSecond: switches / seconds, seconds, byProcess };
}
