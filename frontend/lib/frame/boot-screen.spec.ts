import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { render } from 'svelte/server';
import LoadingScreen from './LoadingScreen.svelte';

// The page document carries a copy of the loading screen, drawn before the
// scripts run; the component replaces it without a visible change. The copy
// leaves out the pulse, which cannot run before the scripts do (and an element
// with an animation costs WebKit a long pause to take away).
const bootScreen = () => {
	const html = readFileSync(new URL('../../app.html', import.meta.url), 'utf8');
	const found = html.match(/<div id="boot-screen" ([^>]*>[\s\S]*?Loading KORVANE\.\.\.<\/p><\/div>)/);
	if (!found) throw new Error('app.html has no boot screen');
	return `<div ${found[1]}`;
};
const markup = (html: string) => html.replace(/<!--[\s\S]*?-->/g, '').trim();

describe('the loading screen in the page document', () => {
	it('is the markup the loading screen component renders, less the pulse', () => {
		const rendered = markup(render(LoadingScreen).body);
		expect(rendered).toContain('class="animate-pulse-soft ');
		expect(bootScreen()).toBe(rendered.replace('class="animate-pulse-soft ', 'class="'));
	});
});
