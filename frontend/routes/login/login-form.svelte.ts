import type { SessionStore } from '$lib/cloud/session.svelte';
import { checkForgot, checkLogin, checkRegister, type FieldFault } from './validation';

export type LoginMode = 'login' | 'register' | 'forgot';
export type LoginSession = Pick<SessionStore, 'login' | 'register' | 'forgotPassword' | 'clearError'>;

export const REGISTERED_NOTICE = 'Account created! Please verify your email, then login.';
export const RESET_NOTICE = 'If the email exists, a reset link has been sent.';

/** The login page's state: one set of values shared by its three forms. */
export class LoginForm {
	mode = $state<LoginMode>('login');
	email = $state('');
	password = $state('');
	confirmation = $state('');
	displayName = $state('');
	passwordShown = $state(false);
	busy = $state(false);
	notice = $state('');
	fault = $state<FieldFault | null>(null);

	readonly mismatch = $derived(this.confirmation !== '' && this.confirmation !== this.password);

	#session: LoginSession;
	#navigate: (path: string) => unknown;
	#focus: (fieldId: string) => void;

	constructor(session: LoginSession, navigate: (path: string) => unknown, focus: (fieldId: string) => void) {
		this.#session = session;
		this.#navigate = navigate;
		this.#focus = focus;
	}

	/** The "Login" and "Register" tabs. */
	showTab(mode: 'login' | 'register'): void {
		this.#switch(mode);
		this.notice = '';
	}

	/** "Forgot password?" and "Back to login" keep the notice. */
	showForgot(): void {
		this.#switch('forgot');
	}

	backToLogin(): void {
		this.#switch('login');
	}

	/** Editing the field at fault withdraws the complaint. */
	edited(fieldId: string): void {
		if (this.fault?.field === fieldId) this.fault = null;
	}

	async submitLogin(): Promise<void> {
		if (this.busy || !this.#valid(checkLogin(this.email, this.password))) return;
		await this.#run(async () => {
			this.notice = '';
			if (await this.#session.login(this.email, this.password)) {
				Promise.resolve(this.#navigate('/dashboard')).catch((err) =>
					console.error('navigation to /dashboard failed:', err)
				);
			}
		});
	}

	async submitRegister(): Promise<void> {
		if (this.busy || !this.#valid(checkRegister(this.email, this.password, this.confirmation))) return;
		if (this.mismatch) return;
		await this.#run(async () => {
			const name = this.displayName === '' ? undefined : this.displayName;
			const { success } = await this.#session.register(this.email, this.password, name);
			if (success) {
				this.notice = REGISTERED_NOTICE;
				this.mode = 'login';
				this.password = '';
				this.confirmation = '';
			}
		});
	}

	async submitForgot(): Promise<void> {
		if (this.busy || !this.#valid(checkForgot(this.email))) return;
		await this.#run(async () => {
			await this.#session.forgotPassword(this.email);
			this.notice = RESET_NOTICE;
		});
	}

	#switch(mode: LoginMode): void {
		this.mode = mode;
		this.fault = null;
		this.#session.clearError();
	}

	#valid(fault: FieldFault | null): boolean {
		this.fault = fault;
		if (fault) this.#focus(fault.field);
		return fault === null;
	}

	// busy is shared by the three forms and always comes back down.
	async #run(work: () => Promise<void>): Promise<void> {
		this.busy = true;
		this.#session.clearError();
		try {
			await work();
		} catch (err) {
			console.error('sign-in request failed:', err);
		} finally {
			this.busy = false;
		}
	}
}
