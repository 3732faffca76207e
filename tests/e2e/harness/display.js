// A private X display per suite (Xvfb) with an XEmbed tray host (trayer) on it.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startProcess, stopProcess } from './processes.js';
import { GiveUp, waitFor } from './wait.js';

const run = promisify(execFile);

export const SCREEN = { width: 1600, height: 1000, depth: 24 };

/**
 * Starts Xvfb. Without a number Xvfb picks the first free display itself
 * (-displayfd): it takes the display's lock file /tmp/.X<n>-lock atomically, so
 * suites started at the same time cannot clash. Inside a PID namespace the pid in
 * that lock file means nothing to other suites, so there the runner hands each
 * suite its own number instead (KORVANE_E2E_DISPLAY).
 */
export async function startXvfb({ logFile, env, display = process.env.KORVANE_E2E_DISPLAY }) {
	const screen = `${SCREEN.width}x${SCREEN.height}x${SCREEN.depth}`;
	const common = ['-screen', '0', screen, '-nolisten', 'tcp', '-noreset'];
	let number;
	let proc;
	if (display) {
		number = Number(String(display).replace(/^:/, ''));
		proc = startProcess('Xvfb', 'Xvfb', [`:${number}`, ...common], { env, logFile });
		await proc.started;
		await waitFor(
			async () => {
				if (proc.exited) throw new GiveUp(`Xvfb :${number} exited with ${proc.exitCode ?? proc.signal} (${logFile})`);
				return probe(number, env);
			},
			{ timeout: 15000, message: `Xvfb :${number} to accept connections` }
		);
	} else {
		proc = startProcess('Xvfb', 'Xvfb', ['-displayfd', '3', ...common], { env, logFile, extraStdio: ['pipe'] });
		await proc.started;
		number = await new Promise((resolve, reject) => {
			let text = '';
			const timer = setTimeout(() => reject(new Error(`Xvfb announced no display within 15 s (${logFile})`)), 15000);
			proc.child.stdio[3].on('data', (chunk) => {
				text += chunk;
				if (text.includes('\n')) {
					clearTimeout(timer);
					resolve(Number(text.trim()));
				}
			});
			proc.done.then(() => {
				clearTimeout(timer);
				reject(new Error(`Xvfb exited before announcing its display (${logFile})`));
			});
		});
		proc.child.stdio[3].destroy();
	}
	return { display: `:${number}`, number, process: proc, stop: () => stopProcess(proc) };
}

async function probe(number, env) {
	try {
		await run('xdpyinfo', ['-display', `:${number}`], { env, timeout: 5000 });
		return true;
	} catch {
		return false;
	}
}

/** Starts trayer on the display and waits until its panel is mapped. */
export async function startTray({ display, env, logFile }) {
	const proc = startProcess(
		'trayer',
		'trayer',
		['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24', '--SetDockType', 'false', '--SetPartialStrut', 'false'],
		{ env: { ...env, DISPLAY: display }, logFile }
	);
	await proc.started;
	await waitFor(
		async () => {
			if (proc.exited) throw new GiveUp(`trayer exited with ${proc.exitCode ?? proc.signal} (${logFile})`);
			try {
				const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--class', '^trayer$'], {
					env: { ...env, DISPLAY: display },
					timeout: 5000
				});
				return stdout.trim().length > 0;
			} catch {
				return false;
			}
		},
		{ timeout: 15000, message: 'the trayer panel to be mapped' }
	);
	return { process: proc, stop: () => stopProcess(proc) };
}
