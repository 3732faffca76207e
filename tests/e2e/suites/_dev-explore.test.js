import { expect, test } from 'vitest';
import { useE2E } from '../harness/index.js';

const h = useE2E('dev-explore', {});

test('explore', async () => {
	const id = await h.window.id();
	console.log('shrink', await h.window.resize(700, 500), await h.page.evaluate(() => [innerWidth, innerHeight]));
	console.log('grow', await h.window.resize(1300, 900), await h.page.evaluate(() => [innerWidth, innerHeight]));
	console.log('back', await h.window.resize(1200, 800));
	console.log('menu window', await h.tray.openMenu());
	await h.x.key('Escape');
	await h.tray.choose('Settings');
	await h.page.waitFor(() => location.pathname !== '/login' || document.title, { timeout: 3000 });
	console.log('url after Settings', await h.page.url());
	await h.tray.doubleClick();
	const program = h.program;
	await h.tray.choose('Quit');
	console.log('exit', await program.waitForExit());
});
