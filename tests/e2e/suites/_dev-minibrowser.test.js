import { createServer } from 'node:http';
import { expect, test } from 'vitest';
import { useE2E } from '../harness/index.js';

const h = useE2E('dev-minibrowser', {
	binary: '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
	args: ['--automation', '--enable-write-console-messages-to-stdout=true'],
	home: { '.korvane/hello.txt': 'hi' }
});

let pageUrl;
test('page plumbing', async () => {
	const srv = createServer((req, res) => {
		res.setHeader('content-type', 'text/html');
		res.setHeader('content-security-policy', "default-src 'self'; script-src 'self'");
		res.end('<html><head><title>KORVANE</title></head><body style="background:#123"><h1 style="color:white">Hello</h1><button id=b onclick="window.answer = confirm(\'Sure?\')">go</button></body></html>');
	});
	await new Promise((r) => srv.listen(0, '127.0.0.1', r));
	pageUrl = `http://127.0.0.1:${srv.address().port}/`;
	await h.navigate(pageUrl);
	expect(await h.page.text('h1')).toBe('Hello');
	expect(await h.page.evaluate(async (a) => { await new Promise((r) => setTimeout(r, 50)); return a * 2; }, 21)).toBe(42);
	await h.page.exec('console.log("from test", {a: 1}); console.error(new Error("boom"))');
	const messages = await h.page.consoleMessages();
	expect(messages.map((m) => m.text)).toContain('from test {"a":1}');
	const shot = await h.screenshot('page');
	console.log('shot', shot.file, shot.width, shot.height, shot.colours, shot.stddev);
	expect(shot.colours).toBeGreaterThan(2);
	// confirm through a real click
	await h.page.webdriver().findElement({ css: '#b' }).click();
	expect(await h.page.alert.waitFor()).toBe('Sure?');
	await h.page.alert.accept();
	expect(await h.page.evaluate(() => window.answer)).toBe(true);
	expect(h.home.read('.korvane/hello.txt')).toBe('hi');
	expect(h.home.exists('.korvane/daemon_port')).toBe(true);
	const id = await h.window.id();
	console.log('window', id, await h.window.geometry(), await h.window.sizeHints());
	srv.close();
});

test('exit status is recorded', async () => {
	const program = h.program;
	await h.quit();
	console.log('status', program.exitStatus(), program.isRunning());
	expect(program.exitStatus()).toBe(0);
	await h.launch();
	expect(h.program.pid).not.toBe(program.pid);
	process.kill(h.program.pid, 'SIGTERM');
	expect(await h.program.waitForExit()).toBe(143);
});

test('deliberately failing to show diagnostics', async () => {
	await h.launch();
	await h.navigate(pageUrl ?? 'about:blank');
	await h.page.exec('console.warn("a warning before the failure")');
	expect(await h.page.text('h1')).toBe('Goodbye');
});
