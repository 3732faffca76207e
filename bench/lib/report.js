// Figures to text: medians with their spread, ratios to the floor, and the
// one results table that is printed and written to bench/results.md.
import { execFileSync } from 'node:child_process';
import { cpus, hostname, loadavg, release, totalmem } from 'node:os';

/** Median, min and max of the numbers in a list (nulls, failed runs, left out). */
export function summary(values) {
	const xs = values.filter((v) => typeof v === 'number' && Number.isFinite(v)).sort((a, b) => a - b);
	if (xs.length === 0) return null;
	const mid = xs.length >> 1;
	const median = xs.length % 2 ? xs[mid] : (xs[mid - 1] + xs[mid]) / 2;
	return { median, min: xs[0], max: xs[xs.length - 1], n: xs.length };
}

/** Pairs run by run: f(program, floor) for each run where both were measured. */
export function paired(a, b, f) {
	return a.map((x, i) => (typeof x === 'number' && typeof b[i] === 'number' ? f(x, b[i]) : null));
}

const fixed = (value, digits) => (Math.abs(value) >= 100 ? value.toFixed(Math.max(0, digits - 2)) : value.toFixed(digits));

/** "1.43 s [1.38–1.52]", or what is known instead. */
export function show(s, unit = '', digits = 2) {
	if (s === null || s === undefined) return '—';
	if (typeof s === 'string') return s;
	const u = unit ? ` ${unit}` : '';
	if (s.n === 1 || s.min === s.max) return `${fixed(s.median, digits)}${u}`;
	return `${fixed(s.median, digits)}${u} [${fixed(s.min, digits)}–${fixed(s.max, digits)}]`;
}

/** Whether a median meets a goal: { below: x } or { above: x }. */
export function meets(s, goal) {
	if (!s || typeof s === 'string' || !goal) return '';
	if ('below' in goal) return s.median < goal.below ? 'yes' : 'no';
	if ('atMost' in goal) return s.median <= goal.atMost ? 'yes' : 'no';
	return '';
}

function tryRun(command, args) {
	try {
		return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
	} catch {
		return null;
	}
}

/** Date, machine and WebKitGTK version, as the header of the results. */
export function machine() {
	const cpu = cpus();
	const webkit = tryRun('pkg-config', ['--modversion', 'webkit2gtk-4.1']);
	const gtk = tryRun('pkg-config', ['--modversion', 'gtk+-3.0']);
	const mesa = tryRun('dpkg-query', ['-W', '-f=${Version}', 'libgl1-mesa-dri']);
	return {
		date: new Date().toISOString().replace('T', ' ').slice(0, 16) + ' UTC',
		host: hostname(),
		cpu: `${cpu[0]?.model?.trim() ?? 'unknown CPU'}, ${cpu.length} logical cores`,
		memory: `${(totalmem() / 2 ** 30).toFixed(1)} GiB`,
		kernel: release(),
		webkit: webkit ?? 'unknown',
		gtk: gtk ?? 'unknown',
		mesa: mesa ?? 'unknown',
		load: loadavg().map((x) => x.toFixed(1)).join(' ')
	};
}

/** A Markdown table; the same text reads in a terminal. */
export function table(header, rows) {
	const cells = [header, ...rows].map((r) => r.map((c) => String(c ?? '')));
	const widths = header.map((_, i) => Math.max(3, ...cells.map((r) => r[i].length)));
	const line = (r) => `| ${r.map((c, i) => c.padEnd(widths[i])).join(' | ')} |`;
	return [line(cells[0]), `| ${widths.map((w) => '-'.repeat(w)).join(' | ')} |`, ...cells.slice(1).map(line)].join('\n');
}
