import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeCloud } from '../../../tests/fixtures/cloud/server.js';
import { CloudClient, type CloudAnswer } from './client';

type FakeCloud = Awaited<ReturnType<typeof startFakeCloud>>;
type Recorded = { method: string; path: string; headers: Record<string, string>; body: unknown };

let cloud: FakeCloud;
let client: CloudClient;
// Headers that Node's fetch adds by itself; whatever else arrives was set by the client.
let transportHeaders: Set<string>;

beforeAll(async () => {
	cloud = await startFakeCloud();
	await fetch(`${cloud.url}/probe`);
	transportHeaders = new Set([...Object.keys(cloud.requests[0].headers), 'content-length']);
});
afterAll(() => cloud.close());
beforeEach(async () => {
	await cloud.reset();
	cloud.clearRequests();
	client = new CloudClient(cloud.url);
});

function lastRequest(): Recorded {
	expect(cloud.requests).toHaveLength(1);
	return cloud.requests[0];
}

function ownHeaders(request: Recorded): Record<string, string> {
	return Object.fromEntries(
		Object.entries(request.headers).filter(([name]) => !transportHeaders.has(name) || name === 'content-type')
	);
}

type Case = {
	name: string;
	call: (c: CloudClient) => Promise<CloudAnswer>;
	method: string;
	path: string;
	body: unknown;
	bearer: 'when held' | 'never';
};

const cases: Case[] = [
	{
		name: 'register with a name',
		call: (c) => c.authApi.register({ email: 'a@b.test', password: 'pw123456', display_name: 'Ann' }),
		method: 'POST',
		path: '/auth/register',
		body: { email: 'a@b.test', password: 'pw123456', display_name: 'Ann' },
		bearer: 'never'
	},
	{
		name: 'register without a name',
		call: (c) => c.authApi.register({ email: 'a@b.test', password: 'pw123456', display_name: undefined }),
		method: 'POST',
		path: '/auth/register',
		body: { email: 'a@b.test', password: 'pw123456' },
		bearer: 'never'
	},
	{
		name: 'login',
		call: (c) =>
			c.authApi.login({
				email: 'a@b.test',
				password: 'pw',
				device_id: 'dev-1',
				device_name: 'KORVANE Desktop',
				platform: 'linux'
			}),
		method: 'POST',
		path: '/auth/login',
		body: { email: 'a@b.test', password: 'pw', device_id: 'dev-1', device_name: 'KORVANE Desktop', platform: 'linux' },
		bearer: 'never'
	},
	{
		name: 'refresh',
		call: (c) => c.authApi.refresh('rt-1'),
		method: 'POST',
		path: '/auth/refresh',
		body: { refresh_token: 'rt-1' },
		bearer: 'never'
	},
	{ name: 'logout', call: (c) => c.authApi.logout(), method: 'POST', path: '/auth/logout', body: null, bearer: 'when held' },
	{
		name: 'logoutAll',
		call: (c) => c.authApi.logoutAll(),
		method: 'POST',
		path: '/auth/logout-all',
		body: null,
		bearer: 'when held'
	},
	{
		name: 'verifyEmail',
		call: (c) => c.authApi.verifyEmail('vt-1'),
		method: 'POST',
		path: '/auth/verify-email',
		body: { token: 'vt-1' },
		bearer: 'never'
	},
	{
		name: 'forgotPassword',
		call: (c) => c.authApi.forgotPassword('a@b.test'),
		method: 'POST',
		path: '/auth/forgot-password',
		body: { email: 'a@b.test' },
		bearer: 'never'
	},
	{
		name: 'resetPassword',
		call: (c) => c.authApi.resetPassword('rs-1', 'new-password'),
		method: 'POST',
		path: '/auth/reset-password',
		body: { token: 'rs-1', new_password: 'new-password' },
		bearer: 'never'
	},
	{ name: 'getProfile', call: (c) => c.userApi.getProfile(), method: 'GET', path: '/user/profile', body: null, bearer: 'when held' },
	{
		name: 'updateProfile with an empty name',
		call: (c) => c.userApi.updateProfile(''),
		method: 'PATCH',
		path: '/user/profile',
		body: { display_name: '' },
		bearer: 'when held'
	},
	{
		name: 'changePassword',
		call: (c) => c.userApi.changePassword('old-pass', 'new-pass'),
		method: 'PUT',
		path: '/user/password',
		body: { current_password: 'old-pass', new_password: 'new-pass' },
		bearer: 'when held'
	},
	{ name: 'getDevices', call: (c) => c.userApi.getDevices(), method: 'GET', path: '/user/devices', body: null, bearer: 'when held' },
	{
		name: 'removeDevice',
		call: (c) => c.userApi.removeDevice('dev-7'),
		method: 'DELETE',
		path: '/user/devices/dev-7',
		body: null,
		bearer: 'when held'
	},
	{
		name: 'deleteAccount',
		call: (c) => c.userApi.deleteAccount('secret-pw'),
		method: 'DELETE',
		path: '/user/account',
		body: { password: 'secret-pw' },
		bearer: 'when held'
	},
	{
		name: 'ingest',
		call: (c) => c.telemetryApi.ingest([{ kind: 'x', detail: null }, 3]),
		method: 'POST',
		path: '/telemetry/events',
		body: { events: [{ kind: 'x', detail: null }, 3] },
		bearer: 'never'
	}
];

describe('request rule', () => {
	it.each(cases)('$name: $method $path with its exact body, bearer $bearer', async ({ call, method, path, body, bearer }) => {
		client.setAccessToken('tok-held');
		await call(client);
		const request = lastRequest();
		expect(request.method).toBe(method);
		expect(request.path).toBe(path);
		expect(request.body).toEqual(body);
		const expected: Record<string, string> = { 'content-type': 'application/json' };
		if (bearer === 'when held') expected.authorization = 'Bearer tok-held';
		expect(ownHeaders(request)).toEqual(expected);
	});

	it.each([
		['no token', null],
		['an empty token', '']
	])('with %s held, nothing carries Authorization', async (_label, token) => {
		client.setAccessToken(token);
		for (const { call } of cases) await call(client);
		expect(cloud.requests).toHaveLength(cases.length);
		for (const request of cloud.requests) {
			expect(ownHeaders(request)).toEqual({ 'content-type': 'application/json' });
		}
	});

	it('a cleared token is no longer sent', async () => {
		client.setAccessToken('tok-old');
		client.setAccessToken(null);
		await client.userApi.getProfile();
		expect(lastRequest().headers.authorization).toBeUndefined();
	});

	it('keeps a device id to one path segment', async () => {
		await client.userApi.removeDevice('../account');
		expect(lastRequest().path).toBe('/user/devices/..%2Faccount');
	});
});

describe('answers', () => {
	it('passes a refusal with status 401 on unchanged', async () => {
		client.setAccessToken('not-a-token');
		expect(await client.userApi.getProfile()).toEqual({
			success: false,
			error: 'Invalid or expired token',
			code: 'INVALID_TOKEN'
		});
	});

	it('passes a success envelope on unchanged, extra members included', async () => {
		await cloud.set({ answers: { 'GET /user/devices': { status: 207, body: { success: true, data: [], extra: 1 } } } });
		expect(await client.userApi.getDevices()).toEqual({ success: true, data: [], extra: 1 });
	});

	it('turns an HTML error page into a NETWORK_ERROR failure and does not retry', async () => {
		await cloud.set({ html: true });
		const answer = await client.userApi.getProfile();
		expect(answer).toMatchObject({ success: false, code: 'NETWORK_ERROR' });
		expect(answer.error).toMatch(/JSON/);
		expect(cloud.requests).toHaveLength(1);
	});

	it.each([
		['refused', 'refuse'],
		['reset', 'reset']
	])('turns a %s connection into the failure with the transport description', async (_label, down) => {
		await cloud.set({ down });
		const answer = await client.authApi.login({
			email: 'a@b.test',
			password: 'pw',
			device_id: 'd',
			device_name: 'KORVANE Desktop',
			platform: 'linux'
		});
		expect(Object.keys(answer).sort()).toEqual(['code', 'error', 'success']);
		expect(answer.success).toBe(false);
		expect(answer.code).toBe('NETWORK_ERROR');
		expect(answer.error).toBe('fetch failed');
	});

	it.each([
		['JSON that ends half-way', 'truncated'],
		['a gateway page with HTTP 502', 'html502'],
		['a body dropped half-way', 'reset-mid-body'],
		['10,000 nested lists', 'deep-array']
	])('turns %s into the NETWORK_ERROR failure', async (_label, kind) => {
		await cloud.set({ misbehaveRoutes: { 'GET /user/devices': kind } });
		const answer = await client.userApi.getDevices();
		expect(answer).toMatchObject({ success: false, code: 'NETWORK_ERROR' });
		expect(typeof answer.error).toBe('string');
		expect(answer.error).not.toBe('');
	});

	it('refuses an answer nested 10,000 levels deep, and reads a 10 MB answer as the envelope it is', { timeout: 60_000 }, async () => {
		await cloud.set({ misbehave: 'deep' });
		expect(await client.authApi.forgotPassword('a@b.test')).toMatchObject({ success: false, code: 'NETWORK_ERROR' });
		await cloud.set({ misbehave: 'big' });
		const big = await client.authApi.forgotPassword('a@b.test');
		expect(big).toMatchObject({ success: true, data: { message: expect.any(String) } });
		expect((big as any).padding.length).toBeGreaterThan(10_000_000);
	});

	it.each([
		['never answers', 'hang'],
		['stalls half-way through its body', 'stall']
	])('gives up on a backend that %s at its time limit', async (_label, kind) => {
		await cloud.set({ misbehaveRoutes: { 'GET /user/profile': kind } });
		const hurried = new CloudClient(cloud.url, { timeoutMs: 300 });
		const started = Date.now();
		const answer = await hurried.userApi.getProfile();
		expect(Date.now() - started).toBeGreaterThanOrEqual(250);
		expect(answer).toMatchObject({ success: false, code: 'NETWORK_ERROR' });
		expect(answer.error).toBeTruthy();
	});

	it('waits for a slow answer', async () => {
		await cloud.set({ delayMs: 400 });
		expect(await client.authApi.forgotPassword('a@b.test')).toMatchObject({ success: true });
	});
});

describe('answers that are no envelope', () => {
	let raw: Server;
	let rawUrl: string;
	let rawBody = 'null';

	beforeAll(async () => {
		raw = createServer((_req, res) => res.end(rawBody));
		await new Promise<void>((resolve) => raw.listen(0, '127.0.0.1', resolve));
		rawUrl = `http://127.0.0.1:${(raw.address() as AddressInfo).port}`;
	});
	afterAll(() => new Promise<void>((resolve) => raw.close(() => resolve())));
	afterEach(() => vi.unstubAllGlobals());

	it.each([
		['null', 'null'],
		['a bare number', '42'],
		['an empty body', ''],
		['a list', '[{"success":true,"data":{"user":{}}}]']
	])('%s is a NETWORK_ERROR failure', async (_label, body) => {
		rawBody = body;
		const answer = await new CloudClient(rawUrl).userApi.getProfile();
		expect(answer.success).toBe(false);
		expect(answer.code).toBe('NETWORK_ERROR');
		expect(answer.error).toBeTruthy();
	});

	it.each([
		['the text "true" as success', '{"success":"true","data":{"user":{"id":"u"}}}', { success: false, data: { user: { id: 'u' } } }],
		['an object as the error text', '{"success":false,"error":{"en":"Nope"},"code":["X"]}', { success: false }]
	])('mends %s, so that nothing reads it as success or shows an object', async (_label, body, expected) => {
		rawBody = body;
		expect(await new CloudClient(rawUrl).userApi.getProfile()).toEqual(expected);
	});

	it('a failure without a description of its own reads "Network error"', async () => {
		// No real transport fails without a message, so this one case stubs the fetch.
		vi.stubGlobal('fetch', () => Promise.reject(new TypeError('')));
		expect(await new CloudClient(rawUrl).userApi.getProfile()).toEqual({
			success: false,
			error: 'Network error',
			code: 'NETWORK_ERROR'
		});
	});
});
