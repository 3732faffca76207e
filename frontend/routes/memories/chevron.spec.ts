import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { render } from 'svelte/server';
import ChevronRight from '@lucide/svelte/icons/chevron-right';

// The cards draw the chevron from a plain template rather than the icon
// component (50 cards on every keystroke); it must stay the component's picture.
describe('the memory card chevron', () => {
	it('is the markup the icon component renders at 14 px', () => {
		const page = readFileSync(new URL('./+page.svelte', import.meta.url), 'utf8');
		const snippet = page.match(/\{#snippet chevron\(\)\}\s*(<svg[\s\S]*?<\/svg>)\s*\{\/snippet\}/);
		expect(snippet).not.toBeNull();
		const rendered = render(ChevronRight, { props: { size: 14 } }).body.replace(/<!--[\s\S]*?-->/g, '').trim();
		expect(snippet![1]).toBe(rendered);
	});
});
