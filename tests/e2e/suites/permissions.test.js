// What the page may ask of the shell: the file calls confined to .korvane, the
// commands the permission set refuses, links handed to the desktop's opener,
// dialogs, downloads and the clipboard.
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { beforeAll, describe, expect, test } from 'vitest';
import { PAGE_ORIGIN, useE2E, waitFor } from '../harness/index.js';
import { installRecordingOpener } from '../harness/opener.js';

const HOME = 21;
const BASHRC = 'export KORVANE_E2E=1\n';

const h = useE2E('permissions', {
	home: {
		'.bashrc': BASHRC,
		// The XDG download folder, which the program reads at start.
		'.config/user-dirs.dirs': 'XDG_DOWNLOAD_DIR="$HOME/Saved Downloads"\n'
	}
});

// Web, mail and telephone addresses go to a recording opener in place of the
// desktop's own programs.
let opened = () => [];
let downloads;
beforeAll(() => {
	opened = installRecordingOpener(h, ['http', 'https', 'mailto', 'tel']);
	downloads = h.home.path('Saved Downloads');
});

const post = (message) => h.page.post(message);
const ipc = (cmd, args = {}) => h.page.ipc(cmd, args);
const onPath = (command, p, options = {}) => ipc(`plugin:fs|${command}`, { path: p, options: { baseDir: HOME, ...options } });
const writeText = (p, text, options = { baseDir: HOME }) =>
	post({
		cmd: 'plugin:fs|write_text_file',
		bytes: Buffer.from(text, 'utf8').toString('base64'),
		headers: { path: encodeURIComponent(p), options: JSON.stringify(options) }
	});
const bytesText = (answer) => Buffer.from(answer.value.$bytes, 'base64').toString('utf8');
const acl = (key) => ({ ok: false, error: `Command ${key} not allowed by ACL` });
const forbidden = (p) => ({ ok: false, error: `forbidden path: ${p}` });

describe('file calls from the embedded page', () => {
	test('reads the engine files in .korvane', async () => {
		expect(await onPath('exists', '.korvane/daemon_port')).toEqual({ ok: true, value: true });
		expect(await onPath('exists', '.korvane/nothing-here')).toEqual({ ok: true, value: false });
		const port = await onPath('read_text_file', '.korvane/daemon_port');
		expect(port.ok).toBe(true);
		expect(bytesText(port).trim()).toBe(String(h.engine.port));
	});

	test('makes .korvane itself and folders in it, private to the user', async () => {
		expect(await onPath('mkdir', '.korvane', { recursive: true })).toEqual({ ok: true, value: null });
		expect(await onPath('mkdir', '.korvane/e2e/inner', { recursive: true })).toEqual({ ok: true, value: null });
		expect(statSync(h.home.path('.korvane/e2e/inner')).isDirectory()).toBe(true);
		expect(statSync(h.home.path('.korvane/e2e/inner')).mode & 0o777).toBe(0o700);
		expect(await onPath('remove', '.korvane/e2e', { recursive: true })).toEqual({ ok: true, value: null });
		expect(h.home.exists('.korvane/e2e')).toBe(false);
	});

	test('writes .korvane/auth.json as a private file and removes it', async () => {
		const saved = JSON.stringify({ access_token: 'a', refresh_token: 'r', user: { email: 'e2e@korvane.test' } }, null, 2);
		expect(await writeText('.korvane/auth.json', saved)).toEqual({ ok: true, value: null });
		expect(h.home.read('.korvane/auth.json')).toBe(saved);
		expect(statSync(h.home.path('.korvane/auth.json')).mode & 0o777).toBe(0o600);
		expect(bytesText(await onPath('read_text_file', '.korvane/auth.json'))).toBe(saved);

		expect(await onPath('remove', '.korvane/auth.json')).toEqual({ ok: true, value: null });
		expect(h.home.exists('.korvane/auth.json')).toBe(false);
		expect(await onPath('exists', '.korvane/auth.json')).toEqual({ ok: true, value: false });
	});

	test('refuses every path outside .korvane with the path as given, and touches nothing', async () => {
		const outside = ['.bashrc', '.korvane/../.bashrc', '../etc/passwd', '/etc/passwd', h.home.path('.korvane/daemon_port'), '.korvanex'];
		for (const p of outside) {
			expect(await onPath('exists', p)).toEqual(forbidden(p));
			expect(await onPath('read_text_file', p)).toEqual(forbidden(p));
			expect(await onPath('mkdir', p, { recursive: true })).toEqual(forbidden(p));
			expect(await onPath('remove', p)).toEqual(forbidden(p));
			expect(await writeText(p, 'overwritten')).toEqual(forbidden(p));
		}
		expect(h.home.read('.bashrc')).toBe(BASHRC);
		expect(h.home.exists('.korvanex')).toBe(false);
	});

	test('a link inside .korvane that leads outside is refused', async () => {
		const { symlinkSync } = await import('node:fs');
		symlinkSync('../.bashrc', h.home.path('.korvane/e2e-escape'));
		try {
			expect(await onPath('read_text_file', '.korvane/e2e-escape')).toEqual(forbidden('.korvane/e2e-escape'));
			expect(await writeText('.korvane/e2e-escape', 'x')).toEqual(forbidden('.korvane/e2e-escape'));
			expect(h.home.read('.bashrc')).toBe(BASHRC);
		} finally {
			h.home.remove('.korvane/e2e-escape');
		}
	});

	test('wrong argument types are answered with a clear error', async () => {
		expect(await ipc('plugin:fs|exists', { path: 5, options: { baseDir: HOME } })).toEqual({
			ok: false,
			error: 'invalid args `path` for command `exists`: expected a string'
		});
		expect(await ipc('plugin:fs|exists', { path: '.korvane', options: { baseDir: 'Home' } })).toEqual({
			ok: false,
			error: 'invalid args `options.baseDir` for command `exists`: expected a base directory number'
		});
		expect(await ipc('plugin:fs|exists', { path: '.korvane', options: { baseDir: 99 } })).toEqual({
			ok: false,
			error: 'unknown base directory: 99'
		});
	});
});

describe('commands the permission set refuses', () => {
	test('fs rename and copy_file, even inside .korvane', async () => {
		for (const command of ['rename', 'copy_file']) {
			const key = `plugin:fs|${command}`;
			expect(await ipc(key, { oldPath: '.korvane/daemon_port', newPath: '.korvane/x', options: { baseDir: HOME } })).toEqual(acl(key));
		}
		expect(h.home.exists('.korvane/daemon_port')).toBe(true);
		expect(h.home.exists('.korvane/x')).toBe(false);
	});

	test('every command of the HTTP client', async () => {
		for (const command of ['fetch', 'fetch_cancel', 'fetch_send', 'fetch_read_body', 'fetch_cancel_body']) {
			const key = `plugin:http|${command}`;
			expect(await ipc(key, { clientConfig: { url: 'http://127.0.0.1:9/', method: 'GET' }, rid: 1 })).toEqual(acl(key));
		}
	});

	test('process spawning is refused, opening a web address passes', async () => {
		for (const command of ['spawn', 'execute', 'kill', 'stdin_write']) {
			const key = `plugin:shell|${command}`;
			expect(await ipc(key, { program: 'sh', args: ['-c', 'touch /tmp/korvane-e2e-pwned'] })).toEqual(acl(key));
		}
		expect(existsSync('/tmp/korvane-e2e-pwned')).toBe(false);

		expect(await ipc('plugin:shell|open', { path: 'https://korvane.example/opened-by-command' })).toEqual({ ok: true, value: null });
		await waitFor(() => opened().includes('https://korvane.example/opened-by-command'), {
			message: 'the opener to receive the address'
		});
		expect(await ipc('plugin:shell|open', { path: 'file:///etc/passwd' })).toEqual({
			ok: false,
			error: 'refused to open file:///etc/passwd: only http, https, mailto and tel addresses may be opened'
		});
		expect(opened()).not.toContain('file:///etc/passwd');
	});
});

describe('links', () => {
	// Adds links to the page and clicks them as the user would.
	async function clickLink({ href, target, inner = false }) {
		const id = `e2e-link-${Math.random().toString(36).slice(2)}`;
		await h.page.evaluate(
			(linkId, linkHref, linkTarget, withInner) => {
				const a = document.createElement('a');
				a.id = linkId;
				a.href = linkHref;
				if (linkTarget) a.target = linkTarget;
				a.style.cssText = 'position:fixed;left:40px;top:40px;z-index:2147483647;background:#fff;color:#000;padding:8px;font-size:20px';
				if (withInner) {
					const span = document.createElement('span');
					span.id = `${linkId}-inner`;
					span.textContent = 'inner text';
					a.appendChild(span);
				} else {
					a.textContent = 'a link';
				}
				document.body.appendChild(a);
			},
			id,
			href,
			target ?? null,
			inner
		);
		const { By } = await import('selenium-webdriver');
		const element = await h.page.webdriver().findElement(By.id(inner ? `${id}-inner` : id));
		await element.click();
		return id;
	}

	test('a _blank web link goes to the opener and the page stays', async () => {
		const before = await h.page.url();
		await clickLink({ href: 'https://korvane.example/docs', target: '_blank' });
		await waitFor(() => opened().includes('https://korvane.example/docs'), { message: 'the opener to receive the link' });
		expect(await h.page.url()).toBe(before);

		await clickLink({ href: 'mailto:support@korvane.example', target: '_blank', inner: true });
		await waitFor(() => opened().includes('mailto:support@korvane.example'), { message: 'the opener to receive the mail link' });
		expect(await h.page.url()).toBe(before);
	});

	// Clicks go to the opener in order, so once a later _blank link has arrived
	// an earlier one that was going to arrive would have.
	async function barrier(name) {
		const address = `https://korvane.example/barrier-${name}`;
		await clickLink({ href: address, target: '_blank' });
		await waitFor(() => opened().includes(address), { message: `the opener to receive ${address}` });
	}

	test('a _blank file: link is left to the web view, which does not open it', async () => {
		const before = await h.page.url();
		await clickLink({ href: 'file:///etc/hostname', target: '_blank' });
		await barrier('file');
		expect(opened().filter((a) => a.startsWith('file:'))).toEqual([]);
		expect(await h.page.url()).toBe(before);
	});

	// The window stays on the application: what the page was showing is still there.
	async function markPage() {
		await h.page.exec("window.__e2eState = 'kept';");
		return h.page.url();
	}
	async function expectPageKept(url) {
		expect(await h.page.url()).toBe(url);
		expect(await h.page.exec('return window.__e2eState;')).toBe('kept');
		expect(await onPath('exists', '.korvane/daemon_port')).toEqual({ ok: true, value: true });
	}

	test('a web link without _blank goes to the opener, and the window stays where it was', async () => {
		const site = await h.recorder('same-window link target');
		const before = await markPage();
		for (const inner of [false, true]) {
			const address = `${site.url}/followed-${inner ? 'inner' : 'plain'}`;
			await clickLink({ href: address, inner });
			await waitFor(() => opened().includes(address), { message: `the opener to receive ${address}` });
			await expectPageKept(before);
		}
		// The web view itself never went there.
		expect(site.requests).toEqual([]);
	});

	test('the page cannot take the window to another origin by script either', async () => {
		const site = await h.recorder('script navigation target');
		const before = await markPage();
		for (const how of ['assign', 'replace']) {
			const address = `${site.url}/by-${how}`;
			await h.page.exec(`location.${how}(arguments[0]);`, address);
			await waitFor(() => opened().includes(address), { message: `the opener to receive ${address}` });
			await expectPageKept(before);
		}
		expect(site.requests).toEqual([]);
	});

	test('a link without _blank to any other scheme changes nothing and opens nothing', async () => {
		const before = await markPage();
		const count = opened().length;
		for (const href of ['about:blank', 'about:srcdoc', 'data:text/html,<p>elsewhere</p>', 'file:///etc/hostname', 'mailto:support@korvane.example']) {
			await clickLink({ href });
		}
		await barrier('other-schemes');
		expect(opened().slice(count)).toEqual(['https://korvane.example/barrier-other-schemes']);
		await expectPageKept(before);
	});

	test('in-app navigation still works: the client router, a reload and a load of the app', async () => {
		const before = await markPage();
		// The client router takes a link to one of the app's routes in-page.
		await clickLink({ href: '/login?from=e2e' });
		await h.page.waitFor(() => location.search === '?from=e2e', { message: 'the client router to follow the link' });
		expect(await h.page.exec('return window.__e2eState;')).toBe('kept');
		expect(before.startsWith(PAGE_ORIGIN)).toBe(true);

		await h.page.exec('location.reload();');
		await h.page.waitFor(() => window.__e2eState === undefined && document.readyState === 'complete', {
			message: 'the document to reload'
		});
		await h.waitForPage();
		expect(await h.page.url()).toBe(`${PAGE_ORIGIN}/login?from=e2e`);

		await h.navigate(`${PAGE_ORIGIN}/support`);
		expect((await h.page.url()).startsWith(PAGE_ORIGIN)).toBe(true);
		expect(await onPath('exists', '.korvane/daemon_port')).toEqual({ ok: true, value: true });
	});
});

describe('page facilities', () => {
	test('window.confirm blocks and answers yes or no', async () => {
		for (const [answer, expected] of [
			['accept', true],
			['dismiss', false]
		]) {
			await h.page.exec("setTimeout(() => { window.__e2eConfirm = window.confirm('Restore this backup?'); }, 0);");
			expect(await h.page.alert.waitFor()).toBe('Restore this backup?');
			await h.page.alert[answer]();
			expect(await h.page.waitFor(() => window.__e2eConfirm !== undefined && { value: window.__e2eConfirm })).toEqual({
				value: expected
			});
			await h.page.exec('delete window.__e2eConfirm;');
		}
	});

	test('dialog message shows a native dialog and answers with the button', async () => {
		for (const [key, expected] of [
			['Return', true],
			['Escape', false]
		]) {
			const answer = ipc('plugin:dialog|message', { title: 'KORVANE e2e question', message: 'Go on?', buttons: 'OkCancel' });
			const id = await waitFor(async () => (await h.x.search({ name: '^KORVANE e2e question$' }))[0], {
				timeout: 15000,
				message: 'the message dialog to appear'
			});
			// No window manager gives it the focus: a click on the dialog does.
			const geometry = await h.x.geometry(id);
			await h.x.click(geometry.x + Math.floor(geometry.width / 2), geometry.y + 10);
			await h.x.key(key);
			expect(await answer).toEqual({ ok: true, value: expected });
			await waitFor(async () => (await h.x.search({ name: '^KORVANE e2e question$' })).length === 0, {
				message: 'the dialog to close'
			});
		}
	});

	test('dialog open and save answer the chosen path, or null when cancelled', async () => {
		h.home.write('Reports/picked.json', '{}');
		const chooser = async (title, args, key) => {
			const answer = ipc(`plugin:dialog|${args.command}`, { title, ...args.options });
			const id = await waitFor(async () => (await h.x.search({ name: `^${title}$` }))[0], {
				timeout: 15000,
				message: `the ${title} dialog to appear`
			});
			const geometry = await h.x.geometry(id);
			await h.x.click(geometry.x + Math.floor(geometry.width / 2), geometry.y + 10);
			await h.x.key(key);
			return answer;
		};
		expect(
			await chooser('KORVANE e2e save', { command: 'save', options: { defaultPath: h.home.path('Reports/new-report.json') } }, 'Return')
		).toEqual({ ok: true, value: h.home.path('Reports/new-report.json') });
		expect(
			await chooser('KORVANE e2e open', { command: 'open', options: { defaultPath: h.home.path('Reports/picked.json') } }, 'Return')
		).toEqual({ ok: true, value: h.home.path('Reports/picked.json') });
		expect(await chooser('KORVANE e2e cancel', { command: 'open', options: {} }, 'Escape')).toEqual({ ok: true, value: null });
		// Choosing a path writes nothing.
		expect(h.home.exists('Reports/new-report.json')).toBe(false);
	});

	test('a page download is saved in the download folder, never over an existing file', async () => {
		const report = { framework: 'soc2', items: [1, 2, 3] };
		const download = (name) =>
			h.page.evaluate(
				(fileName, data) => {
					const blob = new Blob([JSON.stringify(data, null, 2)], { type: 'application/json' });
					const url = URL.createObjectURL(blob);
					const a = document.createElement('a');
					a.href = url;
					a.download = fileName;
					document.body.appendChild(a);
					a.click();
					a.remove();
					setTimeout(() => URL.revokeObjectURL(url), 5000);
				},
				name,
				report
			);
		const saved = () => (existsSync(downloads) ? readdirSync(downloads).filter((n) => !n.endsWith('.wkdownload')).sort() : []);

		await download('korvane-report-soc2-2025-01-31.json');
		await waitFor(() => saved().length === 1, { timeout: 15000, message: 'the first download to be saved' });
		await download('korvane-report-soc2-2025-01-31.json');
		await download('../.hidden-report.json');
		await waitFor(() => saved().length === 3, { timeout: 15000, message: 'three downloads to be saved' });
		// The web view passes on the name without its folders; the shell drops the leading dot.
		expect(saved()).toEqual(['hidden-report.json', 'korvane-report-soc2-2025-01-31 (1).json', 'korvane-report-soc2-2025-01-31.json']);
		for (const name of saved()) {
			await waitFor(() => readFileSync(path.join(downloads, name), 'utf8').length > 0, { message: `${name} to be written` });
			expect(JSON.parse(readFileSync(path.join(downloads, name), 'utf8'))).toEqual(report);
		}
	});

	test('navigator.clipboard.writeText from a click reaches the clipboard', async () => {
		await h.page.evaluate(() => {
			const button = document.createElement('button');
			button.id = 'e2e-copy';
			button.textContent = 'Copy';
			button.style.cssText = 'position:fixed;left:40px;top:120px;z-index:2147483647;font-size:20px';
			button.addEventListener('click', () => {
				navigator.clipboard.writeText('korvane-clipboard-check').then(
					() => (window.__e2eCopied = 'ok'),
					(error) => (window.__e2eCopied = `failed: ${error}`)
				);
			});
			const area = document.createElement('textarea');
			area.id = 'e2e-paste';
			area.style.cssText = 'position:fixed;left:40px;top:180px;z-index:2147483647;width:300px;height:60px';
			document.body.append(button, area);
		});
		const { By, Key } = await import('selenium-webdriver');
		const driver = h.page.webdriver();
		await driver.findElement(By.id('e2e-copy')).click();
		expect(await h.page.waitFor(() => window.__e2eCopied)).toBe('ok');

		// Pasting reads the desktop clipboard back.
		const area = await driver.findElement(By.id('e2e-paste'));
		await area.click();
		await driver.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform();
		expect(await h.page.waitFor(() => document.getElementById('e2e-paste').value)).toBe('korvane-clipboard-check');
	});
});
