// The platform services the page could call but does not: store, os, process,
// autostart and notification, through the real bridge of the running program.
import { readFileSync, readdirSync, readlinkSync, realpathSync, statSync } from 'node:fs';
import { arch, release } from 'node:os';
import path from 'node:path';
import { describe, expect, test } from 'vitest';
import { DEFAULT_BINARY, useE2E, waitFor } from '../harness/index.js';

const h = useE2E('platform-services', {});

// The store's own folder inside the data folder that the web view's profile shares.
const DATA_DIR = '.local/share/ai.korvane.desktop/store';
const ENTRY = '.config/autostart/ai.korvane.desktop.desktop';

const ipc = (cmd, args = {}) => h.page.ipc(cmd, args);
const ok = (value) => ({ ok: true, value });

describe('os', () => {
	test('answers about the machine', async () => {
		expect(await ipc('plugin:os|platform')).toEqual(ok('linux'));
		expect(await ipc('plugin:os|os_type')).toEqual(ok('linux'));
		expect(await ipc('plugin:os|family')).toEqual(ok('unix'));
		expect(await ipc('plugin:os|exe_extension')).toEqual(ok(''));
		expect(await ipc('plugin:os|version')).toEqual(ok(release()));
		const names = { x64: 'x86_64', arm64: 'aarch64', ia32: 'x86', arm: 'arm' };
		expect(await ipc('plugin:os|arch')).toEqual(ok(names[arch()] ?? arch()));
		// The harness runs the program with LANG=C.UTF-8: no language.
		expect(await ipc('plugin:os|locale')).toEqual(ok(null));
	});
});

describe('store', () => {
	test('keeps values in a JSON file that outlives the program', async () => {
		const loaded = await ipc('plugin:store|load', { path: 'prefs/settings.json' });
		expect(loaded.ok).toBe(true);
		const rid = loaded.value;
		expect(await ipc('plugin:store|set', { rid, key: 'theme', value: { name: 'dark', size: 14 } })).toEqual(ok(null));
		expect(await ipc('plugin:store|get', { rid, key: 'theme' })).toEqual(ok([{ name: 'dark', size: 14 }, true]));
		expect(await ipc('plugin:store|get', { rid, key: 'nothing' })).toEqual(ok([null, false]));
		expect(await ipc('plugin:store|get_store', { path: 'prefs/settings.json' })).toEqual(ok(rid));
		expect(await ipc('plugin:store|save', { rid })).toEqual(ok(null));

		const file = `${DATA_DIR}/prefs/settings.json`;
		expect(h.home.readJson(file)).toEqual({ theme: { name: 'dark', size: 14 } });
		expect(statSync(h.home.path(file)).mode & 0o777).toBe(0o600);

		await h.restart();
		expect(await ipc('plugin:store|get_store', { path: 'prefs/settings.json' })).toEqual(ok(null));
		const again = await ipc('plugin:store|load', { path: 'prefs/settings.json' });
		expect(await ipc('plugin:store|entries', { rid: again.value })).toEqual(ok([['theme', { name: 'dark', size: 14 }]]));
	});

	test('refuses paths that leave the data folder', async () => {
		for (const [p, why] of [
			['/etc/passwd', 'it must be relative to the application\'s data folder'],
			['../../../.bashrc', '".." is not allowed; stores stay inside the application\'s data folder']
		]) {
			expect(await ipc('plugin:store|load', { path: p })).toEqual({ ok: false, error: `refused store path ${p}: ${why}` });
		}
		expect(h.home.exists('.bashrc')).toBe(false);
	});
});

describe('autostart', () => {
	test('enable writes an entry that starts this program without arguments; disable removes it', async () => {
		expect(await ipc('plugin:autostart|is_enabled')).toEqual(ok(false));
		expect(await ipc('plugin:autostart|enable')).toEqual(ok(null));
		const text = h.home.read(ENTRY);
		const exec = text.split('\n').find((line) => line.startsWith('Exec='));
		expect(exec).toBe(`Exec=${realpathSync(DEFAULT_BINARY)}`);
		expect(text).toContain('[Desktop Entry]\nType=Application\n');
		expect(await ipc('plugin:autostart|is_enabled')).toEqual(ok(true));
		expect(await ipc('plugin:autostart|disable')).toEqual(ok(null));
		expect(h.home.exists(ENTRY)).toBe(false);
		expect(await ipc('plugin:autostart|is_enabled')).toEqual(ok(false));
	});
});

describe('notification', () => {
	test('without a session bus, showing one fails and the program goes on', async () => {
		expect(await ipc('plugin:notification|is_permission_granted')).toEqual(ok(true));
		const shown = await ipc('plugin:notification|notify', { options: { title: 'KORVANE', body: 'hello' } });
		expect(shown.ok).toBe(false);
		expect(shown.error).toMatch(/^cannot show notifications: the session bus is not reachable: /);
		expect(await ipc('plugin:notification|get_active')).toEqual(ok([]));
		expect(await ipc('plugin:os|platform')).toEqual(ok('linux'));
		expect(h.program.isRunning()).toBe(true);
	});
});

// Processes on this machine running the program file, other than the one under WebDriver.
function otherInstances(binary, except) {
	const found = [];
	for (const entry of readdirSync('/proc')) {
		if (!/^\d+$/.test(entry) || Number(entry) === except) continue;
		try {
			if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
			const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
			if (!environ.includes(`HOME=${h.home.path()}`)) continue;
			found.push({ pid: Number(entry), argv: readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').filter(Boolean) });
		} catch {
			// gone, or not ours to read
		}
	}
	return found;
}

// Gone, or a zombie waiting for whoever adopted it.
function ended(pid) {
	try {
		return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').startsWith('Z');
	} catch {
		return true;
	}
}

// Sent once the script has returned: the program ends before it could answer.
const sendLater = (cmd, args) =>
	h.page.exec(
		`setTimeout(() => window.webkit.messageHandlers.ipc.postMessage({ cmd: arguments[0], args: arguments[1] }), 100); return true;`,
		cmd,
		args
	);

describe('process', () => {
	test('restart starts the program afresh without arguments and ends this one with 0', async () => {
		const binary = realpathSync(DEFAULT_BINARY);
		const before = h.program.pid;
		await sendLater('plugin:process|restart', {});
		expect(await h.program.waitForExit()).toBe(0);
		const started = await waitFor(() => {
			const list = otherInstances(binary, before);
			return list.length ? list : null;
		}, { message: 'the restarted program' });
		try {
			expect(started).toHaveLength(1);
			expect(started[0].argv).toEqual([binary]);
		} finally {
			for (const { pid } of started) process.kill(pid, 'SIGTERM');
			await waitFor(() => started.every(({ pid }) => ended(pid)) || null, {
				message: 'the restarted program to end'
			});
		}
		await h.launch();
	});

	test('exit ends the program with the code asked for', async () => {
		await sendLater('plugin:process|exit', { code: 7 });
		expect(await h.program.waitForExit()).toBe(7);
	});
});
