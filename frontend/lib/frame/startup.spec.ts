import { afterEach, describe, expect, it, vi } from 'vitest';
import { gateRedirect, runStartup, startupRedirect, type StartupSteps } from './startup';

describe('startupRedirect', () => {
	it.each([
		[false, '/dashboard', '/login'],
		[false, '/', '/login'],
		[false, '/login', null],
		[true, '/login', '/dashboard'],
		[true, '/', null],
		[true, '/settings', null]
	])('restored %s at %s -> %j', (restored, path, target) => {
		expect(startupRedirect(restored, path)).toBe(target);
	});
});

describe('gateRedirect', () => {
	it.each([
		[false, false, '/dashboard', null],
		[true, false, '/dashboard', '/login'],
		[true, false, '/settings', '/login'],
		[true, false, '/nowhere', '/login'],
		[true, false, '/login', null],
		[true, true, '/login', null],
		[true, true, '/dashboard', null]
	])('ready %s, signed in %s, at %s -> %j', (ready, authenticated, path, target) => {
		expect(gateRedirect(ready, authenticated, path)).toBe(target);
	});
});

describe('runStartup', () => {
	afterEach(() => vi.restoreAllMocks());

	function recorder(restore: () => Promise<boolean>, path: string) {
		const log: string[] = [];
		let release!: () => void;
		const steps: StartupSteps = {
			restore: async () => {
				log.push('restore');
				await new Promise<void>((resolve) => (release = resolve));
				return restore();
			},
			currentPath: () => path,
			navigate: (target) => log.push(`navigate ${target}`),
			markReady: () => log.push('ready'),
			startEngine: () => log.push('engine')
		};
		return { log, steps, release: () => release() };
	}

	it.each([
		[true, '/', ['restore', 'ready', 'engine']],
		[true, '/login', ['restore', 'navigate /dashboard', 'ready', 'engine']],
		[false, '/dashboard', ['restore', 'navigate /login', 'ready', 'engine']],
		[false, '/login', ['restore', 'ready', 'engine']]
	])('restored %s at %s', async (restored, path, expected) => {
		const { log, steps, release } = recorder(async () => restored, path);
		const done = runStartup(steps);
		await Promise.resolve();
		// Nothing but the restore happens until it has settled.
		expect(log).toEqual(['restore']);
		release();
		await done;
		expect(log).toEqual(expected);
	});

	it('treats a failing restore as signed out and still starts the engine', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const { log, steps, release } = recorder(() => Promise.reject(new Error('offline')), '/memories');
		const done = runStartup(steps);
		release();
		await done;
		expect(log).toEqual(['restore', 'navigate /login', 'ready', 'engine']);
	});

	it('does not wait for the navigation or the engine', async () => {
		const never = new Promise(() => {});
		const markReady = vi.fn();
		await runStartup({
			restore: async () => false,
			currentPath: () => '/',
			navigate: () => never,
			markReady,
			startEngine: () => never
		});
		expect(markReady).toHaveBeenCalledOnce();
	});
});
