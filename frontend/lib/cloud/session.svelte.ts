import { cloudClient, isTransportFailure, type CloudAnswer, type CloudClient, type UserProfile } from './client';

export const REFRESH_MARGIN_MS = 300_000;
export const MIN_REFRESH_DELAY_MS = 30_000;
// setTimeout keeps its delay in a signed 32-bit integer and fires at once
// beyond it, so longer waits are chained in pieces of at most this size.
const MAX_TIMER_MS = 2 ** 31 - 1;
// The schedule after a restore, where the token's real lifetime is unknown.
const RESTORED_LIFETIME_S = 600;

const ACCESS_KEY = 'korvane_access_token';
const REFRESH_KEY = 'korvane_refresh_token';
const DEVICE_KEY = 'korvane_device_id';
const DEVICE_NAME = 'KORVANE Desktop';
const AUTH_DIR = '.korvane';
const AUTH_FILE = '.korvane/auth.json';

export type Platform = 'windows' | 'macos' | 'linux' | 'unknown';
export type Navigate = (path: string) => unknown;

export function detectPlatform(userAgent: string = globalThis.navigator?.userAgent ?? ''): Platform {
	const agent = userAgent.toLowerCase();
	if (agent.includes('win')) return 'windows';
	if (agent.includes('mac')) return 'macos';
	if (agent.includes('linux')) return 'linux';
	return 'unknown';
}

export function refreshDelay(seconds: number): number {
	const delay = seconds * 1000 - REFRESH_MARGIN_MS;
	// A lifetime that is no number must not turn into a refresh loop.
	return Number.isNaN(delay) ? MIN_REFRESH_DELAY_MS : Math.max(delay, MIN_REFRESH_DELAY_MS);
}

// A member that is not text (a number, an object) counts as missing: the name
// rules must hold for whatever record the backend sends.
export function displayNameOf(user: UserProfile | null): string {
	const name = user?.display_name;
	if (typeof name === 'string' && name !== '') return name;
	const email = user?.email;
	const local = typeof email === 'string' ? email.split('@')[0] : '';
	return local || 'User';
}

export function initialsOf(name: string): string {
	const firsts = name
		.split(' ')
		.map((piece) => Array.from(piece)[0] ?? '')
		.join('')
		.toUpperCase();
	return Array.from(firsts).slice(0, 2).join('');
}

const filled = (value: unknown): value is string => typeof value === 'string' && value !== '';
const present = (value: unknown) => value !== undefined && value !== null;
const errorText = (answer: CloudAnswer, fallback: string) => (filled(answer.error) ? answer.error : fallback);
const isRecord = (value: unknown): value is Record<string, unknown> =>
	typeof value === 'object' && value !== null && !Array.isArray(value);

// SvelteKit's router is loaded on first use so that the store can be imported
// (and tested) where no router runs.
const routerNavigate: Navigate = async (path) => {
	const { goto } = await import('$app/navigation');
	await goto(path);
};

export class SessionStore {
	user = $state<UserProfile | null>(null);
	isAuthenticated = $state(false);
	isLoading = $state(true);
	error = $state<string | null>(null);
	tokenExpiresAt = $state(0);

	readonly displayName = $derived(displayNameOf(this.user));
	readonly initials = $derived(initialsOf(this.displayName));

	#client: CloudClient;
	#navigate: Navigate;
	#timer: ReturnType<typeof setTimeout> | null = null;
	// Bumped whenever the session is cleared or replaced, so that answers to
	// requests sent before that cannot write into the session that followed.
	#epoch = 0;
	// The saved-login file is written and removed in the order asked for, even
	// when a log out follows a log in before the first write has landed.
	#fileWork: Promise<void> = Promise.resolve();

	constructor(client: CloudClient = cloudClient, navigate: Navigate = routerNavigate) {
		this.#client = client;
		this.#navigate = navigate;
	}

	async login(email: string, password: string): Promise<boolean> {
		this.error = null;
		this.isLoading = true;
		const answer = await this.#client.authApi.login({
			email,
			password,
			device_id: this.getDeviceId(),
			device_name: DEVICE_NAME,
			platform: detectPlatform()
		});
		const grant = answer.success ? answer.data : undefined;
		if (!grant || !filled(grant.access_token) || !filled(grant.refresh_token) || !isRecord(grant.user)) {
			this.error = errorText(answer, 'Login failed');
			this.isLoading = false;
			return false;
		}
		this.#epoch++;
		this.#client.setAccessToken(grant.access_token);
		localStorage.setItem(REFRESH_KEY, grant.refresh_token);
		localStorage.setItem(ACCESS_KEY, grant.access_token);
		this.tokenExpiresAt = Date.now() + grant.expires_in * 1000;
		const { id, email: address, email_verified, display_name } = grant.user;
		this.user = { id, email: address, email_verified, display_name, created_at: '', updated_at: '' };
		this.isAuthenticated = true;
		this.isLoading = false;
		this.scheduleRefresh(grant.expires_in);
		void this.persistAuthFile(grant.access_token, grant.refresh_token, grant.user);
		void this.loadProfile();
		return true;
	}

	async register(email: string, password: string, displayName?: string): Promise<{ success: boolean }> {
		this.error = null;
		this.isLoading = true;
		const answer = await this.#client.authApi.register({ email, password, display_name: displayName });
		this.isLoading = false;
		if (answer.success && present(answer.data)) return { success: true };
		this.error = errorText(answer, 'Registration failed');
		return { success: false };
	}

	async logout(): Promise<void> {
		this.cancelRefresh();
		await this.#client.authApi.logout();
		this.clearSession();
	}

	async loadProfile(): Promise<void> {
		const epoch = this.#epoch;
		const answer = await this.#client.userApi.getProfile();
		if (epoch !== this.#epoch) return;
		const user = answer.success ? answer.data?.user : undefined;
		if (isRecord(user)) this.user = { ...user, email_verified: Boolean(user.email_verified) };
	}

	async tryRestoreSession(): Promise<boolean> {
		this.isLoading = true;
		const accessToken = localStorage.getItem(ACCESS_KEY);
		const refreshToken = localStorage.getItem(REFRESH_KEY);

		if (accessToken) {
			this.#client.setAccessToken(accessToken);
			const answer = await this.#client.userApi.getProfile();
			const user = answer.success ? answer.data?.user : undefined;
			if (isRecord(user)) {
				this.user = { ...user, email_verified: Boolean(user.email_verified) };
				this.isAuthenticated = true;
				this.isLoading = false;
				this.scheduleRefresh(RESTORED_LIFETIME_S);
				return true;
			}
		}

		if (refreshToken && (await this.refreshTokens(refreshToken))) {
			await this.loadProfile();
			this.isAuthenticated = true;
			this.isLoading = false;
			return true;
		}

		this.isLoading = false;
		return false;
	}

	async forgotPassword(email: string): Promise<{ success: true }> {
		this.error = null;
		await this.#client.authApi.forgotPassword(email);
		return { success: true };
	}

	async resetPassword(token: string, newPassword: string): Promise<boolean> {
		this.error = null;
		const answer = await this.#client.authApi.resetPassword(token, newPassword);
		if (answer.success) return true;
		this.error = errorText(answer, 'Password reset failed');
		return false;
	}

	async updateDisplayName(name: string): Promise<boolean> {
		this.error = null;
		const answer = await this.#client.userApi.updateProfile(name);
		if (answer.success) {
			if (this.user) this.user = { ...this.user, display_name: name };
			return true;
		}
		this.error = errorText(answer, 'Update failed');
		return false;
	}

	async changePassword(currentPassword: string, newPassword: string): Promise<boolean> {
		this.error = null;
		const answer = await this.#client.userApi.changePassword(currentPassword, newPassword);
		if (answer.success) return true;
		this.error = errorText(answer, 'Password change failed');
		return false;
	}

	clearError(): void {
		this.error = null;
	}

	scheduleRefresh(seconds: number): void {
		this.cancelRefresh();
		this.#arm(refreshDelay(seconds), () => this.#refreshFromStorage());
	}

	#refreshFromStorage(): void {
		const refreshToken = localStorage.getItem(REFRESH_KEY);
		if (refreshToken) void this.refreshTokens(refreshToken);
	}

	#arm(remaining: number, fire: () => void): void {
		const step = Math.min(remaining, MAX_TIMER_MS);
		this.#timer = setTimeout(() => {
			this.#timer = null;
			if (remaining > step) this.#arm(remaining - step, fire);
			else fire();
		}, step);
	}

	cancelRefresh(): void {
		if (this.#timer !== null) clearTimeout(this.#timer);
		this.#timer = null;
	}

	async refreshTokens(refreshToken: string): Promise<boolean> {
		const epoch = this.#epoch;
		const answer = await this.#client.authApi.refresh(refreshToken);
		// Cleared (or signed in anew) while waiting: this answer belongs to no one.
		if (epoch !== this.#epoch) return false;
		// No answer at all (offline, a captive portal, the backend briefly down)
		// is no refusal: the saved login stays for the next attempt, which comes
		// at the shortest delay while signed in and with the next start otherwise.
		if (isTransportFailure(answer)) {
			if (this.isAuthenticated) {
				this.cancelRefresh();
				this.#arm(MIN_REFRESH_DELAY_MS, () => this.#refreshFromStorage());
			}
			return false;
		}
		const grant = answer.success ? answer.data : undefined;
		if (!grant || !filled(grant.access_token) || !filled(grant.refresh_token)) {
			this.clearSession();
			return false;
		}
		this.#client.setAccessToken(grant.access_token);
		localStorage.setItem(ACCESS_KEY, grant.access_token);
		localStorage.setItem(REFRESH_KEY, grant.refresh_token);
		this.tokenExpiresAt = Date.now() + grant.expires_in * 1000;
		this.scheduleRefresh(grant.expires_in);
		return true;
	}

	clearSession(): void {
		this.#epoch++;
		this.cancelRefresh();
		this.#client.setAccessToken(null);
		localStorage.removeItem(REFRESH_KEY);
		localStorage.removeItem(ACCESS_KEY);
		void this.clearAuthFile();
		this.user = null;
		this.isAuthenticated = false;
		this.tokenExpiresAt = 0;
		Promise.resolve()
			.then(() => this.#navigate('/login'))
			.catch((err) => console.error('navigation to /login failed:', err));
	}

	getDeviceId(): string {
		let id = localStorage.getItem(DEVICE_KEY);
		if (!id) {
			id = crypto.randomUUID();
			localStorage.setItem(DEVICE_KEY, id);
		}
		return id;
	}

	persistAuthFile(accessToken: string, refreshToken: string, user: unknown): Promise<void> {
		return this.#queueFileWork(async () => {
			try {
				const fs = await import('$lib/shell/fs');
				const home = { baseDir: fs.BaseDirectory.Home };
				if (!(await fs.exists(AUTH_DIR, home))) await fs.mkdir(AUTH_DIR, { ...home, recursive: true });
				const saved = {
					access_token: accessToken,
					refresh_token: refreshToken,
					user,
					saved_at: new Date().toISOString()
				};
				await fs.writeTextFile(AUTH_FILE, JSON.stringify(saved, null, 2), home);
			} catch (err) {
				console.debug('persistAuthFile skipped:', err);
			}
		});
	}

	clearAuthFile(): Promise<void> {
		return this.#queueFileWork(async () => {
			try {
				const fs = await import('$lib/shell/fs');
				const home = { baseDir: fs.BaseDirectory.Home };
				if (await fs.exists(AUTH_FILE, home)) await fs.remove(AUTH_FILE, home);
			} catch {
				// Nothing to report: the file is only a convenience for other tools.
			}
		});
	}

	#queueFileWork(work: () => Promise<void>): Promise<void> {
		this.#fileWork = this.#fileWork.then(work);
		return this.#fileWork;
	}
}

export const session = new SessionStore();
