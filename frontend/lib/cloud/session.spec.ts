import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeCloud } from '../../../tests/fixtures/cloud/server.js';
import { BaseDirectory } from '$lib/shell/fs';
import { CloudClient, type UserProfile } from './client';
import { SessionStore, detectPlatform } from './session.svelte';

// Taken before any test fakes the clock: waiting for real HTTP needs real time.
const realSetTimeout = globalThis.setTimeout;
const sleep = (ms: number) => new Promise((resolve) => realSetTimeout(resolve, ms));
async function until(condition: () => boolean, what = 'condition', timeoutMs = 3000) {
	for (let waited = 0; !condition(); waited += 10) {
		if (waited > timeoutMs) throw new Error(`timed out waiting for ${what}`);
		await sleep(10);
	}
}

// The home folder as the shell's file-system service would keep it.
const home = vi.hoisted(() => ({
	files: new Map<string, string>(),
	dirs: new Set<string>(),
	ops: [] as unknown[][],
	failWrite: null as Error | null,
	writeDelayMs: 0
}));

vi.mock('$lib/shell/fs', async (importOriginal) => {
	const actual = await importOriginal<typeof import('$lib/shell/fs')>();
	return {
		...actual,
		exists: async (path: string, options: unknown) => {
			home.ops.push(['exists', path, options]);
			return home.dirs.has(path) || home.files.has(path);
		},
		mkdir: async (path: string, options: unknown) => {
			home.ops.push(['mkdir', path, options]);
			home.dirs.add(path);
			return null;
		},
		writeTextFile: async (path: string, data: string, options: unknown) => {
			home.ops.push(['writeTextFile', path, options]);
			if (home.writeDelayMs) await new Promise((resolve) => realSetTimeout(resolve, home.writeDelayMs));
			if (home.failWrite) throw home.failWrite;
			if (!home.dirs.has(path.split('/')[0])) throw new Error(`no such directory: ${path}`);
			home.files.set(path, data);
			return null;
		},
		remove: async (path: string, options: unknown) => {
			home.ops.push(['remove', path, options]);
			if (!home.files.delete(path)) throw new Error(`no such file: ${path}`);
			return null;
		}
	};
});

const router = vi.hoisted(() => ({ goto: vi.fn(async (_path: string) => {}) }));
vi.mock('$app/navigation', () => router);

class MemoryStorage implements Storage {
	#items = new Map<string, string>();
	log: string[] = [];
	get length() {
		return this.#items.size;
	}
	clear() {
		this.#items.clear();
	}
	key(index: number) {
		return [...this.#items.keys()][index] ?? null;
	}
	getItem(key: string) {
		return this.#items.get(key) ?? null;
	}
	setItem(key: string, value: string) {
		this.log.push(`set ${key}`);
		this.#items.set(key, String(value));
	}
	removeItem(key: string) {
		this.log.push(`remove ${key}`);
		this.#items.delete(key);
	}
}

type FakeCloud = Awaited<ReturnType<typeof startFakeCloud>>;

const HOME = { baseDir: BaseDirectory.Home };
const AUTH = '.korvane/auth.json';
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const PASSWORD = 'correct-horse';

let cloud: FakeCloud;
let storage: MemoryStorage;
let client: CloudClient;
let store: SessionStore;
let serial = 0;

beforeAll(async () => {
	cloud = await startFakeCloud();
});
afterAll(() => cloud.close());

beforeEach(async () => {
	await cloud.reset();
	cloud.clearRequests();
	storage = new MemoryStorage();
	vi.stubGlobal('localStorage', storage);
	vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15' });
	home.files.clear();
	home.dirs.clear();
	home.ops.length = 0;
	home.failWrite = null;
	home.writeDelayMs = 0;
	router.goto.mockClear();
	client = new CloudClient(cloud.url);
	store = new SessionStore(client);
});

afterEach(() => {
	store.cancelRefresh();
	vi.useRealTimers();
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

function newAccount(extra: Record<string, unknown> = {}) {
	return cloud.addAccount({ email: `user${++serial}@example.test`, password: PASSWORD, ...extra });
}

const sent = (method: string, path: string) => cloud.requests.filter((r) => r.method === method && r.path === path);

// Tokens of a log in made by some other client, ready to be found in storage.
async function tokensOf(account: { email: string }) {
	const answer = await new CloudClient(cloud.url).authApi.login({
		email: account.email,
		password: PASSWORD,
		device_id: 'elsewhere',
		device_name: 'Other',
		platform: 'linux'
	});
	if (!answer.success || !answer.data) throw new Error('fixture log in failed');
	return answer.data;
}

function fakeClock(now = new Date('2030-01-02T03:04:05.006Z')) {
	vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now });
}

// Advances the fake clock and lets any request the timer started reach the server.
async function advance(ms: number) {
	vi.advanceTimersByTime(ms);
	await sleep(30);
}

// Fake-clock tests only: a week passes and no timer sends another refresh.
async function expectNoFurtherRefresh() {
	const before = sent('POST', '/auth/refresh').length;
	await advance(7 * 24 * 3600 * 1000);
	expect(sent('POST', '/auth/refresh')).toHaveLength(before);
}

function expectSignedOut() {
	expect(store.isAuthenticated).toBe(false);
	expect(store.user).toBeNull();
	expect(store.tokenExpiresAt).toBe(0);
	expect(storage.getItem('korvane_access_token')).toBeNull();
	expect(storage.getItem('korvane_refresh_token')).toBeNull();
	expect(storage.getItem('korvane_device_id')).toMatch(UUID_V4);
	expect(home.files.has(AUTH)).toBe(false);
	expect(router.goto).toHaveBeenCalledWith('/login');
}

describe('names shown for the user', () => {
	const user = (fields: Partial<UserProfile>) => ({ id: 'u', email: '', email_verified: false, ...fields });
	it.each([
		['no user', null, 'User', 'U'],
		['an empty name', user({ display_name: '', email: 'ann@example.test' }), 'ann', 'A'],
		['no name and no e-mail', user({}), 'User', 'U'],
		['three words', user({ display_name: 'Mary Ann Lee' }), 'Mary Ann Lee', 'MA'],
		['a double blank', user({ display_name: 'Bob  Stone' }), 'Bob  Stone', 'BS'],
		['lower case', user({ display_name: 'émile zola' }), 'émile zola', 'ÉZ'],
		['members that are not text', user({ email: 42, display_name: 7 } as never), 'User', 'U'],
		['a name that is an object', user({ display_name: { first: 'x' }, email: 'bo@example.test' } as never), 'bo', 'B']
	])('%s', (_label, value, name, initials) => {
		store.user = value as UserProfile | null;
		expect(store.displayName).toBe(name);
		expect(store.initials).toBe(initials);
	});
});

describe('detectPlatform', () => {
	it.each([
		['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
		['Mozilla/5.0 (X11; Linux x86_64) Win', 'windows'],
		['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
		['Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
		['Mozilla/5.0 (X11; FreeBSD amd64)', 'unknown'],
		['', 'unknown']
	])('%j gives %s', (agent, platform) => {
		expect(detectPlatform(agent)).toBe(platform);
	});
});

describe('log in', () => {
	it('signs in, stores the refresh token first, then loads the full profile', async () => {
		const account = newAccount({ display_name: 'Ann Lee' });
		const before = Date.now();
		expect(await store.login(account.email, PASSWORD)).toBe(true);

		expect(store).toMatchObject({ isAuthenticated: true, isLoading: false, error: null });
		expect(store.user).toEqual({
			id: account.id,
			email: account.email,
			email_verified: false,
			display_name: 'Ann Lee',
			created_at: '',
			updated_at: ''
		});
		expect(store.tokenExpiresAt).toBeGreaterThanOrEqual(before + 3_600_000);
		expect(store.tokenExpiresAt).toBeLessThanOrEqual(Date.now() + 3_600_000);
		expect(storage.log).toEqual(['set korvane_device_id', 'set korvane_refresh_token', 'set korvane_access_token']);

		const [login] = sent('POST', '/auth/login');
		expect(login.body).toEqual({
			email: account.email,
			password: PASSWORD,
			device_id: storage.getItem('korvane_device_id'),
			device_name: 'KORVANE Desktop',
			platform: 'linux'
		});
		expect(login.body.device_id).toMatch(UUID_V4);
		expect(login.headers.authorization).toBeUndefined();

		await until(() => store.user?.created_at === account.created_at, 'profile load');
		expect(sent('GET', '/user/profile')[0].headers.authorization).toBe(
			`Bearer ${storage.getItem('korvane_access_token')}`
		);
	});

	it('writes the saved-login file with the user exactly as received, and overwrites it next time', async () => {
		vi.useFakeTimers({ toFake: ['Date'], now: new Date('2030-01-02T03:04:05.006Z') });
		const grant = (n: number) => ({
			status: 200,
			body: {
				success: true,
				data: {
					access_token: `at-${n}`,
					refresh_token: `rt-${n}`,
					expires_in: 3600,
					user: { display_name: 'Zed', id: 'u-1', plan: { tier: 'pro' }, email: 'z@x.test', email_verified: 1 }
				}
			}
		});
		await cloud.set({ answers: { 'POST /auth/login': grant(1) } });

		expect(await store.login('z@x.test', 'pw')).toBe(true);
		expect(store.user).toEqual({
			id: 'u-1',
			email: 'z@x.test',
			email_verified: 1,
			display_name: 'Zed',
			created_at: '',
			updated_at: ''
		});
		await until(() => home.files.has(AUTH), 'auth.json');
		expect(home.files.get(AUTH)).toBe(
			[
				'{',
				'  "access_token": "at-1",',
				'  "refresh_token": "rt-1",',
				'  "user": {',
				'    "display_name": "Zed",',
				'    "id": "u-1",',
				'    "plan": {',
				'      "tier": "pro"',
				'    },',
				'    "email": "z@x.test",',
				'    "email_verified": 1',
				'  },',
				'  "saved_at": "2030-01-02T03:04:05.006Z"',
				'}'
			].join('\n')
		);
		expect(home.ops).toEqual([
			['exists', '.korvane', HOME],
			['mkdir', '.korvane', { ...HOME, recursive: true }],
			['writeTextFile', AUTH, HOME]
		]);

		home.ops.length = 0;
		vi.setSystemTime(new Date('2030-01-02T03:04:06.000Z'));
		await cloud.set({ answers: { 'POST /auth/login': grant(2) } });
		expect(await store.login('z@x.test', 'pw')).toBe(true);
		await until(() => home.files.get(AUTH)?.includes('"at-2"') ?? false, 'second auth.json');
		expect(home.files.get(AUTH)).toMatch(/"refresh_token": "rt-2",[\s\S]*"saved_at": "2030-01-02T03:04:06\.000Z"\n}$/);
		expect(home.ops).toEqual([
			['exists', '.korvane', HOME],
			['writeTextFile', AUTH, HOME]
		]);
	});

	it('a saved-login file that cannot be written leaves only a debug line', async () => {
		const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
		const failure = new Error('forbidden path');
		home.failWrite = failure;
		const account = newAccount();
		expect(await store.login(account.email, PASSWORD)).toBe(true);
		await until(() => debug.mock.calls.length > 0, 'debug line');
		expect(debug).toHaveBeenCalledWith('persistAuthFile skipped:', failure);
		expect(store.isAuthenticated).toBe(true);
		expect(store.error).toBeNull();
	});

	it('a refused log in stores nothing and keeps the backend text', async () => {
		const account = newAccount();
		expect(await store.login(account.email, 'wrong-password')).toBe(false);
		expect(store).toMatchObject({ isAuthenticated: false, isLoading: false, user: null });
		expect(store.error).toBe('Invalid email or password');
		expect(storage.getItem('korvane_access_token')).toBeNull();
		expect(storage.getItem('korvane_refresh_token')).toBeNull();
		await sleep(30);
		expect(home.ops).toEqual([]);
	});

	it('the device identifier survives log out and goes with the next log in', async () => {
		const account = newAccount();
		await store.login(account.email, PASSWORD);
		await store.logout();
		await store.login(account.email, PASSWORD);
		const [first, second] = sent('POST', '/auth/login');
		expect(second.body.device_id).toBe(first.body.device_id);
		const devices = await client.userApi.getDevices();
		expect(devices.data).toHaveLength(1);
	});
});

describe('failure texts', () => {
	const ops = {
		login: (s: SessionStore) => s.login('a@x.test', 'pw'),
		register: (s: SessionStore) => s.register('a@x.test', 'password1'),
		resetPassword: (s: SessionStore) => s.resetPassword('rs-1', 'password1'),
		updateDisplayName: (s: SessionStore) => s.updateDisplayName('New'),
		changePassword: (s: SessionStore) => s.changePassword('old-pass', 'new-pass')
	};
	const routes = {
		login: 'POST /auth/login',
		register: 'POST /auth/register',
		resetPassword: 'POST /auth/reset-password',
		updateDisplayName: 'PATCH /user/profile',
		changePassword: 'PUT /user/password'
	};
	const fallbacks = {
		login: 'Login failed',
		register: 'Registration failed',
		resetPassword: 'Password reset failed',
		updateDisplayName: 'Update failed',
		changePassword: 'Password change failed'
	};
	const names = Object.keys(ops) as (keyof typeof ops)[];

	it.each(names)('%s: the backend text, else its own text, else the transport description', async (name) => {
		const refuse = async (body: object) =>
			cloud.set({ answers: { [routes[name]]: { status: 400, body } } });

		await refuse({ success: false, error: 'Backend says no' });
		store.error = 'left over';
		const result = await ops[name](store);
		expect(result === false || (typeof result === 'object' && result.success === false)).toBe(true);
		expect(store.error).toBe('Backend says no');

		for (const body of [{ success: false }, { success: false, error: '' }, { error: 'no success member' }]) {
			await refuse(body);
			await ops[name](store);
			expect(store.error).toBe(body.error || fallbacks[name]);
		}

		await cloud.set({ down: 'refuse' });
		await ops[name](store);
		expect(store.error).toBe('fetch failed');
		expect(store.isAuthenticated).toBe(false);

		store.clearError();
		expect(store.error).toBeNull();
	});
});

describe('account operations', () => {
	it('registers without signing in and leaves out a missing name', async () => {
		expect(await store.register('new@example.test', 'password1')).toEqual({ success: true });
		expect(sent('POST', '/auth/register')[0].body).toEqual({ email: 'new@example.test', password: 'password1' });
		expect(store).toMatchObject({ isAuthenticated: false, isLoading: false, error: null, user: null });

		expect(await store.register('new@example.test', 'password1', 'Ann')).toEqual({ success: false });
		expect(store.error).toBe('Email already registered');
	});

	it.each([
		['an unknown address', async () => {}],
		['an unreachable backend', () => cloud.set({ down: 'refuse' })]
	])('a password-reset request for %s still succeeds', async (_label, arrange) => {
		await arrange();
		store.error = 'earlier failure';
		expect(await store.forgotPassword('nobody@example.test')).toEqual({ success: true });
		expect(store.error).toBeNull();
	});

	it('changes the display name and the password of the signed-in user', async () => {
		const account = newAccount({ display_name: 'Ann' });
		await store.login(account.email, PASSWORD);
		await until(() => store.user?.created_at !== '', 'profile load');

		expect(await store.updateDisplayName('Mary Ann Lee')).toBe(true);
		expect(store.user?.display_name).toBe('Mary Ann Lee');
		expect(store.user?.created_at).toBe(account.created_at);
		expect(store.initials).toBe('MA');
		expect(account.display_name).toBe('Mary Ann Lee');

		expect(await store.updateDisplayName('')).toBe(true);
		expect(store.displayName).toBe(account.email.split('@')[0]);

		expect(await store.changePassword('not-it', 'brand-new-pass')).toBe(false);
		expect(store.error).toBe('Current password is incorrect');
		expect(await store.changePassword(PASSWORD, 'brand-new-pass')).toBe(true);
		expect(store.error).toBeNull();
		expect(account.password).toBe('brand-new-pass');
	});

	it('a display name change without a user held changes no record', async () => {
		const account = newAccount();
		client.setAccessToken((await tokensOf(account)).access_token);
		expect(await store.updateDisplayName('Solo')).toBe(true);
		expect(store.user).toBeNull();
	});
});

describe('refresh schedule', () => {
	it.each([
		[3600, 3_300_000],
		[900, 600_000],
		[330, 30_000],
		[300, 30_000]
	])('a lifetime of %i s refreshes after %i ms, then keeps refreshing', async (expiresIn, delay) => {
		fakeClock();
		await cloud.set({ expiresIn });
		const account = newAccount();
		await store.login(account.email, PASSWORD);
		await until(() => home.files.has(AUTH), 'auth.json');
		const loggedIn = storage.getItem('korvane_access_token');
		const savedLogin = home.files.get(AUTH);
		storage.log.length = 0;

		await advance(delay - 1);
		expect(sent('POST', '/auth/refresh')).toHaveLength(0);
		await advance(1);
		await until(() => storage.getItem('korvane_access_token') !== loggedIn, 'first refresh');
		expect(storage.log).toEqual(['set korvane_access_token', 'set korvane_refresh_token']);
		expect(store.tokenExpiresAt).toBe(Date.now() + expiresIn * 1000);
		expect(home.files.get(AUTH)).toBe(savedLogin);

		// The backend refuses a used refresh token, so this second one only works
		// with the rotated token from storage.
		const refreshed = storage.getItem('korvane_access_token');
		await advance(delay);
		await until(() => sent('POST', '/auth/refresh').length === 2, 'second refresh');
		await until(() => storage.getItem('korvane_access_token') !== refreshed, 'second refresh answer');
		expect(store.isAuthenticated).toBe(true);
		expect(storage.getItem('korvane_access_token')).not.toBeNull();
	});

	it('a lifetime beyond what one timer can hold still waits the full delay', async () => {
		fakeClock();
		const expiresIn = 30 * 24 * 3600;
		const delay = expiresIn * 1000 - 300_000;
		const longest = 2 ** 31 - 1;
		await cloud.set({ expiresIn });
		await store.login(newAccount().email, PASSWORD);

		await advance(longest + 1_000);
		expect(sent('POST', '/auth/refresh')).toHaveLength(0);
		await advance(delay - longest - 1_001);
		expect(sent('POST', '/auth/refresh')).toHaveLength(0);
		await advance(1);
		await until(() => sent('POST', '/auth/refresh').length === 1, 'refresh');
	});

	it.each([
		[
			'the refresh token was used elsewhere',
			() => new CloudClient(cloud.url).authApi.refresh(storage.getItem('korvane_refresh_token')!)
		],
		[
			'the backend answers a failure that names a network error',
			() =>
				cloud.set({
					answers: { 'POST /auth/refresh': { status: 503, body: { success: false, error: 'Upstream down', code: 'NETWORK_ERROR' } } }
				})
		]
	])('a refused timer refresh signs out when %s', async (_label, spoil) => {
		fakeClock();
		await store.login(newAccount().email, PASSWORD);
		await until(() => home.files.has(AUTH), 'auth.json');
		await spoil();

		await advance(3_300_000);
		await until(() => !store.isAuthenticated, 'sign out');
		await until(() => !home.files.has(AUTH), 'auth.json removal');
		expectSignedOut();
		await expectNoFurtherRefresh();
	});

	it.each([
		['refused connections', { down: 'refuse' }],
		['reset connections', { down: 'reset' }],
		['an HTML page in place of the answer', { html: true }]
	])('a timer refresh that gets no answer (%s) keeps the session and tries again after 30 s', async (_label, outage) => {
		fakeClock();
		await store.login(newAccount().email, PASSWORD);
		await until(() => home.files.has(AUTH), 'auth.json');
		const tokens = [storage.getItem('korvane_access_token'), storage.getItem('korvane_refresh_token')];
		const savedLogin = home.files.get(AUTH);
		await cloud.set(outage);

		await advance(3_300_000);
		await sleep(100);
		expect(store.isAuthenticated).toBe(true);
		expect([storage.getItem('korvane_access_token'), storage.getItem('korvane_refresh_token')]).toEqual(tokens);
		expect(home.files.get(AUTH)).toBe(savedLogin);
		expect(router.goto).not.toHaveBeenCalled();

		await cloud.reset();
		cloud.clearRequests();
		await advance(29_999);
		expect(sent('POST', '/auth/refresh')).toHaveLength(0);
		await advance(1);
		await until(() => storage.getItem('korvane_access_token') !== tokens[0], 'the retried refresh');
		expect(sent('POST', '/auth/refresh').map((r) => r.body)).toEqual([{ refresh_token: tokens[1] }]);
		expect(store.isAuthenticated).toBe(true);
	});

	it('a timer that finds no refresh token in storage does nothing', async () => {
		fakeClock();
		await store.login(newAccount().email, PASSWORD);
		storage.removeItem('korvane_refresh_token');
		await advance(3_300_000);
		expect(sent('POST', '/auth/refresh')).toHaveLength(0);
		expect(store.isAuthenticated).toBe(true);
	});
});

describe('answers that arrive after the session is cleared', () => {
	it('a refresh still waiting for the backend does not bring the tokens back', async () => {
		fakeClock();
		await cloud.set({ expiresIn: 300, routeDelays: { 'POST /auth/refresh': 300 } });
		await store.login(newAccount().email, PASSWORD);
		await advance(30_000);
		await until(() => sent('POST', '/auth/refresh').length === 1, 'refresh sent');

		await store.logout();
		await sleep(450);
		expectSignedOut();
		await expectNoFurtherRefresh();
		cloud.clearRequests();
		await client.userApi.getProfile();
		expect(cloud.requests[0].headers.authorization).toBeUndefined();
	});

	it('a profile answer does not bring the user back', async () => {
		await cloud.set({ routeDelays: { 'GET /user/profile': 200 } });
		await store.login(newAccount().email, PASSWORD);
		await store.logout();
		await sleep(300);
		expect(store.user).toBeNull();
	});

	it('a log out right after a log in leaves no saved-login file', async () => {
		home.writeDelayMs = 50;
		await store.login(newAccount().email, PASSWORD);
		await store.logout();
		await until(() => home.ops.some(([op]) => op === 'writeTextFile'), 'file write');
		await sleep(150);
		expect(home.files.has(AUTH)).toBe(false);
	});
});

describe('restore', () => {
	it('gives false without stored tokens and sends nothing', async () => {
		expect(await store.tryRestoreSession()).toBe(false);
		expect(store).toMatchObject({ isLoading: false, isAuthenticated: false });
		expect(cloud.requests).toHaveLength(0);
	});

	it('a stored access token restores the profile and refreshes after 300,000 ms', async () => {
		fakeClock();
		const account = newAccount({ email_verified: 1 });
		const { access_token, refresh_token } = await tokensOf(account);
		storage.setItem('korvane_access_token', access_token);
		storage.setItem('korvane_refresh_token', refresh_token);

		expect(await store.tryRestoreSession()).toBe(true);
		expect(store).toMatchObject({ isAuthenticated: true, isLoading: false, tokenExpiresAt: 0 });
		expect(store.user).toEqual({
			id: account.id,
			email: account.email,
			email_verified: true,
			display_name: '',
			created_at: account.created_at,
			updated_at: account.updated_at
		});

		await advance(299_999);
		expect(sent('POST', '/auth/refresh')).toHaveLength(0);
		await advance(1);
		await until(() => storage.getItem('korvane_access_token') !== access_token, 'refresh');
		expect(store.isAuthenticated).toBe(true);
	});

	it('a refused access token with a valid refresh token signs in through the refresh', async () => {
		const account = newAccount({ display_name: 'Via Refresh' });
		const { refresh_token } = await tokensOf(account);
		storage.setItem('korvane_access_token', 'at_revoked');
		storage.setItem('korvane_refresh_token', refresh_token);

		expect(await store.tryRestoreSession()).toBe(true);
		expect(store).toMatchObject({ isAuthenticated: true, isLoading: false });
		expect(store.user).toMatchObject({ id: account.id, display_name: 'Via Refresh', created_at: account.created_at });
		expect(storage.getItem('korvane_refresh_token')).not.toBe(refresh_token);
		const [, profileAfterRefresh] = sent('GET', '/user/profile');
		expect(profileAfterRefresh.headers.authorization).toBe(`Bearer ${storage.getItem('korvane_access_token')}`);
	});

	it('a refused access token without a refresh token gives false and removes nothing', async () => {
		storage.setItem('korvane_access_token', 'at_revoked');
		home.dirs.add('.korvane');
		home.files.set(AUTH, '{}');
		storage.log.length = 0;

		expect(await store.tryRestoreSession()).toBe(false);
		expect(store).toMatchObject({ isAuthenticated: false, isLoading: false });
		expect(storage.getItem('korvane_access_token')).toBe('at_revoked');
		expect(storage.log).toEqual([]);
		await sleep(30);
		expect(home.files.get(AUTH)).toBe('{}');
		expect(router.goto).not.toHaveBeenCalled();
	});

	it('a refresh whose profile load fails still signs in, with no user record', async () => {
		const { refresh_token } = await tokensOf(newAccount());
		storage.setItem('korvane_refresh_token', refresh_token);
		await cloud.set({
			answers: { 'GET /user/profile': { status: 500, body: { success: false, error: 'Internal server error' } } }
		});

		expect(await store.tryRestoreSession()).toBe(true);
		expect(store).toMatchObject({ isAuthenticated: true, isLoading: false, user: null });
		expect(store.displayName).toBe('User');
		expect(sent('GET', '/user/profile')).toHaveLength(1);
	});

	it('an unreachable backend at start gives false but keeps the saved login for the next start', async () => {
		const { access_token, refresh_token } = await tokensOf(newAccount());
		storage.setItem('korvane_access_token', access_token);
		storage.setItem('korvane_refresh_token', refresh_token);
		home.dirs.add('.korvane');
		home.files.set(AUTH, '{}');
		storage.log.length = 0;
		await cloud.set({ down: 'refuse' });

		expect(await store.tryRestoreSession()).toBe(false);
		expect(store).toMatchObject({ isAuthenticated: false, isLoading: false, user: null });
		await sleep(30);
		expect(storage.log).toEqual([]);
		expect(home.files.get(AUTH)).toBe('{}');
		expect(router.goto).not.toHaveBeenCalled();

		// The network is back: the next start restores without a log in.
		await cloud.reset();
		const next = new SessionStore(new CloudClient(cloud.url));
		try {
			expect(await next.tryRestoreSession()).toBe(true);
			expect(next.isAuthenticated).toBe(true);
		} finally {
			next.cancelRefresh();
		}
	});

	it('a profile answer whose name and e-mail are not text still restores, with the fallback name', async () => {
		storage.setItem('korvane_access_token', 'at_any');
		await cloud.set({
			answers: { 'GET /user/profile': { status: 200, body: { success: true, data: { user: { id: 'u1', email: 42, display_name: 7 } } } } }
		});
		expect(await store.tryRestoreSession()).toBe(true);
		expect([store.displayName, store.initials]).toEqual(['User', 'U']);
	});
});

describe('log out', () => {
	it('tells the backend with the token held, then clears everything', async () => {
		const account = newAccount();
		await store.login(account.email, PASSWORD);
		await until(() => home.files.has(AUTH), 'auth.json');
		const token = storage.getItem('korvane_access_token');
		storage.log.length = 0;

		await store.logout();
		expect(sent('POST', '/auth/logout')[0].headers.authorization).toBe(`Bearer ${token}`);
		expect(storage.log).toEqual(['remove korvane_refresh_token', 'remove korvane_access_token']);
		await until(() => !home.files.has(AUTH), 'auth.json removal');
		expectSignedOut();
		expect(store.isLoading).toBe(false);

		const other = new CloudClient(cloud.url);
		other.setAccessToken(token);
		expect(await other.userApi.getProfile()).toMatchObject({ success: false, code: 'INVALID_TOKEN' });
	});

	it.each([
		['cannot be reached', { down: 'refuse' }],
		['refuses the call', { answers: { 'POST /auth/logout': { status: 500, body: { success: false } } } }]
	])('clears the session all the same when the backend %s', async (_label, switches) => {
		await store.login(newAccount().email, PASSWORD);
		await until(() => home.files.has(AUTH), 'auth.json');
		await cloud.set(switches);
		await store.logout();
		await until(() => !home.files.has(AUTH), 'auth.json removal');
		expectSignedOut();
	});
});
