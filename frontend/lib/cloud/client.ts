import { envelopeOf, nestsDeeperThan } from '$lib/peer-data';
import { CLOUD_BASE_URL } from '$lib/settings';
import { withinTimeLimit } from '$lib/time-limit';

// Generous for a backend that is merely slow, but a backend that takes a
// request and never finishes its answer must not hold the page for ever: the
// start waits on the session restore, and a refresh that never settles would
// never schedule the next one.
export const CLOUD_REQUEST_TIMEOUT_MS = 30_000;

export interface CloudAnswer<T = unknown> {
	success: boolean;
	data?: T;
	error?: string;
	code?: string;
}

export interface UserProfile {
	id: string;
	email: string;
	email_verified: boolean;
	display_name?: string;
	created_at?: string;
	[member: string]: unknown;
}

export interface DeviceEntry {
	id: string;
	device_name?: string;
	platform?: string;
	last_seen_at: string;
}

export interface TokenGrant {
	access_token: string;
	refresh_token: string;
	expires_in: number;
}

export interface LoginGrant extends TokenGrant {
	user: UserProfile;
}

export interface RegisterFields {
	email: string;
	password: string;
	display_name?: string;
}

export interface LoginFields {
	email: string;
	password: string;
	device_id: string;
	device_name: string;
	platform: string;
}

type Method = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
type Body = Record<string, unknown>;

// The envelopes this client made itself because no readable answer came: only
// these are transport failures; an answer the backend sent is never one, even
// if it carries the same code.
const transportFailures = new WeakSet<object>();

function failure(err: unknown): CloudAnswer<never> {
	const description = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
	const answer: CloudAnswer<never> = { success: false, error: description || 'Network error', code: 'NETWORK_ERROR' };
	transportFailures.add(answer);
	return answer;
}

/** Whether `answer` is this client's own failure: nothing readable came back from the backend. */
export function isTransportFailure(answer: CloudAnswer): boolean {
	return transportFailures.has(answer);
}

// Members without a value are left out of the body text altogether; values
// themselves (telemetry events among them) go out untouched.
function bodyText(body: Body): string {
	return JSON.stringify(Object.fromEntries(Object.entries(body).filter(([, value]) => value != null)));
}

export class CloudClient {
	#baseUrl: string;
	#accessToken: string | null = null;

	#timeoutMs: number;

	constructor(baseUrl: string = CLOUD_BASE_URL, { timeoutMs = CLOUD_REQUEST_TIMEOUT_MS }: { timeoutMs?: number } = {}) {
		this.#baseUrl = baseUrl;
		this.#timeoutMs = timeoutMs;
	}

	setAccessToken(token: string | null): void {
		this.#accessToken = token;
	}

	async request<T>(method: Method, path: string, withBearer: boolean, body?: Body): Promise<CloudAnswer<T>> {
		const headers: Record<string, string> = { 'Content-Type': 'application/json' };
		if (withBearer && this.#accessToken) headers.Authorization = `Bearer ${this.#accessToken}`;
		try {
			const init: RequestInit = { method, headers, body: body === undefined ? undefined : bodyText(body) };
			const text = await withinTimeLimit(this.#timeoutMs, async (signal) => {
				const response = await fetch(this.#baseUrl + path, { ...init, signal });
				return response.text();
			});
			// `null`, a list or a bare value is no envelope; callers would trip over
			// it. Nor is an answer nested beyond all reason (the user record of one
			// is written to the saved-login file as indented JSON).
			if (nestsDeeperThan(text)) return failure('');
			const answer = envelopeOf(JSON.parse(text));
			return answer ? (answer as CloudAnswer<T>) : failure('');
		} catch (err) {
			return failure(err);
		}
	}

	readonly authApi = {
		register: (fields: RegisterFields) =>
			this.request<unknown>('POST', '/auth/register', false, { ...fields }),
		login: (fields: LoginFields) => this.request<LoginGrant>('POST', '/auth/login', false, { ...fields }),
		refresh: (refreshToken: string) =>
			this.request<TokenGrant>('POST', '/auth/refresh', false, { refresh_token: refreshToken }),
		logout: () => this.request<unknown>('POST', '/auth/logout', true),
		logoutAll: () => this.request<unknown>('POST', '/auth/logout-all', true),
		verifyEmail: (token: string) => this.request<unknown>('POST', '/auth/verify-email', false, { token }),
		forgotPassword: (email: string) =>
			this.request<unknown>('POST', '/auth/forgot-password', false, { email }),
		resetPassword: (token: string, newPassword: string) =>
			this.request<unknown>('POST', '/auth/reset-password', false, { token, new_password: newPassword })
	};

	readonly userApi = {
		getProfile: () => this.request<{ user: UserProfile }>('GET', '/user/profile', true),
		updateProfile: (displayName: string) =>
			this.request<unknown>('PATCH', '/user/profile', true, { display_name: displayName }),
		changePassword: (currentPassword: string, newPassword: string) =>
			this.request<unknown>('PUT', '/user/password', true, {
				current_password: currentPassword,
				new_password: newPassword
			}),
		getDevices: () => this.request<DeviceEntry[]>('GET', '/user/devices', true),
		// The id comes from the backend; encoding keeps it one path segment.
		removeDevice: (deviceId: string) =>
			this.request<unknown>('DELETE', `/user/devices/${encodeURIComponent(deviceId)}`, true),
		deleteAccount: (password: string) => this.request<unknown>('DELETE', '/user/account', true, { password })
	};

	readonly telemetryApi = {
		ingest: (events: unknown[]) => this.request<unknown>('POST', '/telemetry/events', false, { events })
	};
}

export const cloudClient = new CloudClient();
export const authApi = cloudClient.authApi;
export const userApi = cloudClient.userApi;
export const telemetryApi = cloudClient.telemetryApi;
