import { afterEach, describe, expect, it, vi } from 'vitest';
import { installNavigationHook, isAppPath } from './navigation';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('isAppPath', () => {
	it.each([
		['/dashboard', true],
		['/settings', true],
		['/memories/abc-123', true],
		['/', true],
		['/memories?tier=working', true],
		['dashboard', false],
		['', false],
		['//evil.example/x', false],
		['/\\evil.example', false],
		['https://evil.example/', false],
		['javascript:alert(1)', false],
		['/\t/evil.example', false],
		['/dash board', false],
		[undefined, false],
		[42, false]
	])('%j -> %s', (path, expected) => {
		expect(isAppPath(path)).toBe(expected);
	});
});

describe('installNavigationHook', () => {
	afterEach(() => vi.restoreAllMocks());

	it('hands app paths to the router, after returning', async () => {
		const host: { __korvaneNavigate?: (path: string) => boolean } = {};
		const navigate = vi.fn();
		installNavigationHook(navigate, host);

		expect(host.__korvaneNavigate?.('/settings')).toBe(true);
		expect(navigate).not.toHaveBeenCalled();
		await flush();
		expect(navigate).toHaveBeenCalledExactlyOnceWith('/settings');
	});

	it('refuses anything else without navigating', async () => {
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		const host: { __korvaneNavigate?: (path: string) => boolean } = {};
		const navigate = vi.fn();
		installNavigationHook(navigate, host);

		expect(host.__korvaneNavigate?.('//evil.example')).toBe(false);
		expect(host.__korvaneNavigate?.(7 as unknown as string)).toBe(false);
		await flush();
		expect(navigate).not.toHaveBeenCalled();
	});

	it('reports a failed navigation instead of leaving it unhandled', async () => {
		const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
		const host: { __korvaneNavigate?: (path: string) => boolean } = {};
		installNavigationHook(() => Promise.reject(new Error('boom')), host);

		expect(host.__korvaneNavigate?.('/dashboard')).toBe(true);
		await flush();
		expect(errors).toHaveBeenCalledWith('navigation to /dashboard failed:', expect.any(Error));
	});

	it('removes only its own hook', () => {
		const host: { __korvaneNavigate?: (path: string) => boolean } = {};
		const removeFirst = installNavigationHook(vi.fn(), host);
		const removeSecond = installNavigationHook(vi.fn(), host);
		const second = host.__korvaneNavigate;

		removeFirst();
		expect(host.__korvaneNavigate).toBe(second);
		removeSecond();
		expect(host.__korvaneNavigate).toBeUndefined();
	});
});
