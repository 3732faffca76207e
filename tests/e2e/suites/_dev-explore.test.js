import { expect, test } from 'vitest';
import { useE2E } from '../harness/index.js';

const h = useE2E('dev-explore', { engine: { token: 'secret-token', seed: 'small' } });

test('confirm answered through the alert endpoints', async () => {
	console.log('daemon files', h.home.list('.korvane'), h.home.read('.korvane/daemon_port'));
	await h.page.exec('setTimeout(() => { window.__answer = confirm("Restore now?"); }, 0)');
	expect(await h.page.alert.waitFor()).toBe('Restore now?');
	await h.page.alert.dismiss();
	expect(await h.page.evaluate(() => window.__answer)).toBe(false);
	await h.page.exec('setTimeout(() => { window.__answer = confirm("Again?"); }, 0)');
	await h.page.alert.waitFor();
	await h.page.alert.accept();
	expect(await h.page.evaluate(() => window.__answer)).toBe(true);
});

test('deliberately broken: shows diagnostics', async () => {
	await h.restart();
	await h.page.evaluate(async (port) => { console.info('probing engine'); await fetch(`http://127.0.0.1:${port}/health`).catch(() => {}); await fetch('http://127.0.0.1:18780/auth/login', { method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify({ email: 'x@y', password: 'nope' }) }).catch((e) => console.error('cloud failed', e)); }, h.engine.port);
	expect(await h.page.text('h1')).toBe('Definitely not this');
});
