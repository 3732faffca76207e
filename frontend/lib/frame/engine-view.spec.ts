import { describe, expect, it } from 'vitest';
import { engineStatusText, headerCountText, headerDotClass, sidebarCountsLine, sidebarDotClass } from './engine-view';

describe('sidebar engine row', () => {
	it.each([
		['running', 'bg-korvane-green-500 animate-pulse-soft'],
		['error', 'bg-korvane-red-500'],
		['starting', 'bg-slate-600'],
		['stopped', 'bg-slate-600']
	])('%s shows %s', (status, dot) => {
		expect(sidebarDotClass(status)).toBe(dot);
		expect(engineStatusText(status)).toBe(`Engine: ${status}`);
	});

	it.each([
		[true, true, 1234, 5678, '1234 memories | Chain: 5678'],
		[true, true, 0, 0, '0 memories | Chain: 0'],
		[true, false, 12, 3, null],
		[false, true, 12, 3, null],
		[false, false, 0, 0, null]
	])('running %s, status %s, %i/%i -> %j', (isRunning, hasStatus, total, chain, line) => {
		expect(sidebarCountsLine(isRunning, hasStatus, total, chain)).toBe(line);
	});
});

describe('page header engine part', () => {
	it.each([
		[true, 0, 'bg-korvane-green-500', '0 memories'],
		[true, 1, 'bg-korvane-green-500', '1 memories'],
		[true, 25000, 'bg-korvane-green-500', '25000 memories'],
		[false, 40, 'bg-korvane-red-500', null]
	])('running %s with %i', (isRunning, total, dot, count) => {
		expect(headerDotClass(isRunning)).toBe(dot);
		expect(headerCountText(isRunning, total)).toBe(count);
	});
});
