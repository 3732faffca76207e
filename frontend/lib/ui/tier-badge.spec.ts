import { describe, expect, it } from 'vitest';
import { tierBadgeClasses } from './tier-badge';

describe('tierBadgeClasses', () => {
	it.each([
		['working', false, 'bg-korvane-blue-600/20 text-korvane-blue-400'],
		['episodic', false, 'bg-korvane-green-600/20 text-korvane-green-400'],
		['semantic', false, 'bg-korvane-purple-600/20 text-korvane-purple-500'],
		['working', true, 'bg-korvane-blue-600/20 text-korvane-blue-400 border-korvane-blue-600/30'],
		['episodic', true, 'bg-korvane-green-600/20 text-korvane-green-400 border-korvane-green-600/30'],
		['semantic', true, 'bg-korvane-purple-600/20 text-korvane-purple-500 border-korvane-purple-600/30'],
		['inherited', true, ''],
		['Working', false, ''],
		['constructor', false, ''],
		['', true, '']
	])('%s (bordered: %s) -> "%s"', (tier, bordered, classes) => {
		expect(tierBadgeClasses(tier, bordered)).toBe(classes);
	});
});
