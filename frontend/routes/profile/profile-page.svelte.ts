import { untrack } from 'svelte';
import type { CloudClient } from '$lib/cloud/client';
import type { SessionStore } from '$lib/cloud/session.svelte';
import { textOf } from '$lib/peer-data';
import { deviceRowsOf, type DeviceRow } from './devices';

export const MIN_PASSWORD_LENGTH = 8;
export const MISMATCH_TEXT = 'Passwords do not match';
export const TOO_SHORT_TEXT = `Password must be at least ${MIN_PASSWORD_LENGTH} characters`;

export const PASSWORD_FIELDS = ['pw-current', 'pw-new', 'pw-confirm'] as const;
export type PasswordField = (typeof PASSWORD_FIELDS)[number];

export type ProfileSession = Pick<
	SessionStore,
	'user' | 'displayName' | 'isAuthenticated' | 'error' | 'updateDisplayName' | 'changePassword' | 'logout'
>;
export type AccountApi = Pick<CloudClient['userApi'], 'getDevices' | 'removeDevice' | 'deleteAccount'>;

/** The profile page's state for one visit. */
export class ProfilePage {
	// Taken once: later changes of the session's name do not overwrite what the user is typing.
	name = $state('');
	savingName = $state(false);
	nameSaved = $state(false);

	currentPassword = $state('');
	newPassword = $state('');
	confirmation = $state('');
	changingPassword = $state(false);
	passwordChanged = $state(false);
	passwordError = $state('');

	devices = $state.raw<DeviceRow[]>([]);
	loadingDevices = $state(true);
	removing = $state<string | null>(null);

	deletePanelOpen = $state(false);
	deletePassword = $state('');
	deleting = $state(false);

	readonly mismatch = $derived(this.confirmation !== '' && this.confirmation !== this.newPassword);

	#session: ProfileSession;
	#api: AccountApi;
	#point: (field: PasswordField) => void;
	#left = false;
	// Only the newest device list is shown when the session changes while one is loading.
	#deviceLoad = 0;
	#stopEffects: () => void;

	constructor(session: ProfileSession, api: AccountApi, point: (field: PasswordField) => void = () => {}) {
		this.#session = session;
		this.#api = api;
		this.#point = point;
		this.name = session.displayName;
		this.#stopEffects = $effect.root(() => {
			$effect(() => {
				const signedIn = this.#session.isAuthenticated;
				untrack(() => this.sessionChanged(signedIn));
			});
		});
	}

	/** Runs when the page opens and whenever the session signs in or out while it is open. */
	sessionChanged(signedIn: boolean): void {
		if (signedIn && !this.#left) void this.loadDevices();
	}

	get email(): string {
		return textOf(this.#session.user?.email);
	}
	// Any true-ish value counts, as the login answer may carry it unconverted.
	get emailVerified(): boolean {
		return Boolean(this.#session.user?.email_verified);
	}
	/** Empty right after a log in, until the session's profile load brings the date. */
	get memberSince(): string {
		return textOf(this.#session.user?.created_at);
	}

	async loadDevices(): Promise<void> {
		const load = ++this.#deviceLoad;
		const answer = await this.#api.getDevices();
		if (this.#left || load !== this.#deviceLoad) return;
		const rows = deviceRowsOf(answer);
		if (rows) this.devices = rows;
		this.loadingDevices = false;
	}

	async saveName(): Promise<void> {
		if (this.savingName) return;
		this.savingName = true;
		this.nameSaved = false;
		const saved = await this.#session.updateDisplayName(this.name);
		if (this.#left) return;
		if (saved) this.nameSaved = true;
		this.savingName = false;
	}

	async changePassword(): Promise<void> {
		if (this.changingPassword) return;
		const values: Record<PasswordField, string> = {
			'pw-current': this.currentPassword,
			'pw-new': this.newPassword,
			'pw-confirm': this.confirmation
		};
		const empty = PASSWORD_FIELDS.find((field) => values[field] === '');
		if (empty) return this.#point(empty);
		// The match is tested first, so a short new password that differs reads as a mismatch.
		if (this.newPassword !== this.confirmation) {
			this.passwordError = MISMATCH_TEXT;
			return;
		}
		if (this.newPassword.length < MIN_PASSWORD_LENGTH) {
			this.passwordError = TOO_SHORT_TEXT;
			this.#point('pw-new');
			return;
		}
		this.changingPassword = true;
		this.passwordError = '';
		this.passwordChanged = false;
		const changed = await this.#session.changePassword(this.currentPassword, this.newPassword);
		if (this.#left) return;
		if (changed) {
			this.passwordChanged = true;
			this.currentPassword = '';
			this.newPassword = '';
			this.confirmation = '';
		} else {
			this.passwordError = this.#session.error || 'Password change failed';
		}
		this.changingPassword = false;
	}

	async removeDevice(id: string): Promise<void> {
		this.removing = id;
		const answer = await this.#api.removeDevice(id);
		if (this.#left) return;
		if (answer.success === true) this.devices = this.devices.filter((device) => device.id !== id);
		// Whichever removal ends first clears the mark, even when it has moved to another row.
		this.removing = null;
	}

	openDeletePanel(): void {
		this.deletePanelOpen = true;
	}

	cancelDelete(): void {
		this.deletePanelOpen = false;
		this.deletePassword = '';
	}

	async deleteAccount(): Promise<void> {
		if (this.deleting || this.deletePassword === '') return;
		this.deleting = true;
		const answer = await this.#api.deleteAccount(this.deletePassword);
		// The account is gone, so its session ends even when the page was left meanwhile.
		if (answer.success === true) void this.#session.logout();
		if (this.#left) return;
		this.deleting = false;
	}

	/** Called when the page is left: stops the reload and drops answers still to come. */
	dispose(): void {
		this.#left = true;
		this.#stopEffects();
	}
}
