import { describe, expect, it, vi } from 'vitest';
import { LoginForm, REGISTERED_NOTICE, RESET_NOTICE, type LoginSession } from './login-form.svelte';

function deferred<T>() {
	let resolve!: (value: T) => void;
	const promise = new Promise<T>((r) => (resolve = r));
	return { promise, resolve };
}

function setup(overrides: Partial<LoginSession> = {}) {
	const session = {
		login: vi.fn(async () => true),
		register: vi.fn(async () => ({ success: true })),
		forgotPassword: vi.fn(async () => ({ success: true as const })),
		clearError: vi.fn(),
		...overrides
	};
	const navigate = vi.fn();
	const focus = vi.fn();
	const form = new LoginForm(session as LoginSession, navigate, focus);
	return { form, session, navigate, focus };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('log in', () => {
	it('signs in and goes to the dashboard', async () => {
		const { form, session, navigate } = setup();
		form.notice = 'old notice';
		form.email = 'ann@example.com';
		form.password = 'secret';
		await form.submitLogin();
		await flush();
		expect(session.clearError).toHaveBeenCalled();
		expect(session.login).toHaveBeenCalledExactlyOnceWith('ann@example.com', 'secret');
		expect(navigate).toHaveBeenCalledExactlyOnceWith('/dashboard');
		expect(form.notice).toBe('');
		expect(form.busy).toBe(false);
	});

	it('stays on the form when the session refuses', async () => {
		const { form, navigate } = setup({ login: vi.fn(async () => false) });
		form.email = 'ann@example.com';
		form.password = 'wrong';
		await form.submitLogin();
		await flush();
		expect(navigate).not.toHaveBeenCalled();
		expect([form.mode, form.email, form.password, form.busy]).toEqual(['login', 'ann@example.com', 'wrong', false]);
	});

	it('sends nothing and points at the field when the form is incomplete', async () => {
		const { form, session, focus } = setup();
		form.email = 'not-an-address';
		form.password = 'secret';
		await form.submitLogin();
		expect(session.login).not.toHaveBeenCalled();
		expect(form.fault?.field).toBe('login-email');
		expect(focus).toHaveBeenCalledWith('login-email');

		form.edited('login-password');
		expect(form.fault?.field).toBe('login-email');
		form.edited('login-email');
		expect(form.fault).toBeNull();
	});

	it('brings busy back down when the request throws', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const { form } = setup({ login: vi.fn(() => Promise.reject(new Error('boom'))) });
		form.email = 'ann@example.com';
		form.password = 'secret';
		await form.submitLogin();
		expect(form.busy).toBe(false);
	});
});

describe('registration', () => {
	function filled(overrides: Partial<LoginSession> = {}) {
		const parts = setup(overrides);
		parts.form.showTab('register');
		parts.form.email = 'ann@example.com';
		parts.form.password = 'longenough';
		parts.form.confirmation = 'longenough';
		return parts;
	}

	it('creates the account and opens the log-in form with the address kept', async () => {
		const { form, session } = filled();
		form.displayName = 'Ann Lee';
		await form.submitRegister();
		expect(session.register).toHaveBeenCalledExactlyOnceWith('ann@example.com', 'longenough', 'Ann Lee');
		expect({ mode: form.mode, email: form.email, password: form.password, confirmation: form.confirmation }).toEqual({
			mode: 'login',
			email: 'ann@example.com',
			password: '',
			confirmation: ''
		});
		expect(form.notice).toBe(REGISTERED_NOTICE);
		expect(form.busy).toBe(false);
	});

	it('sends no name when the display name is empty', async () => {
		const { form, session } = filled();
		await form.submitRegister();
		expect(session.register).toHaveBeenCalledExactlyOnceWith('ann@example.com', 'longenough', undefined);
	});

	it('keeps the form as it was when the backend refuses', async () => {
		const { form } = filled({ register: vi.fn(async () => ({ success: false })) });
		form.displayName = 'Ann';
		await form.submitRegister();
		expect([form.mode, form.password, form.confirmation, form.displayName, form.notice]).toEqual([
			'register',
			'longenough',
			'longenough',
			'Ann',
			''
		]);
	});

	it('flags differing passwords only once the confirmation has text, and sends nothing then', async () => {
		const { form, session } = filled();
		form.confirmation = '';
		expect(form.mismatch).toBe(false);
		form.confirmation = 'longenougH';
		expect(form.mismatch).toBe(true);
		await form.submitRegister();
		expect(session.register).not.toHaveBeenCalled();
		form.confirmation = 'longenough';
		expect(form.mismatch).toBe(false);
	});

	it.each([
		[{ password: 'short', confirmation: 'short' }, 'reg-password'],
		[{ email: '' }, 'reg-email'],
		[{ confirmation: '' }, 'reg-confirm']
	])('does not send %j', async (values, field) => {
		const { form, session, focus } = filled();
		Object.assign(form, values);
		await form.submitRegister();
		expect(session.register).not.toHaveBeenCalled();
		expect(focus).toHaveBeenCalledWith(field);
	});
});

describe('password-reset request', () => {
	it('shows the same notice whatever the outcome and stays in its mode', async () => {
		const { form, session } = setup();
		form.showForgot();
		form.email = 'ghost@example.com';
		await form.submitForgot();
		expect(session.forgotPassword).toHaveBeenCalledExactlyOnceWith('ghost@example.com');
		expect(form.notice).toBe(RESET_NOTICE);
		expect(form.mode).toBe('forgot');
		expect(form.busy).toBe(false);
	});
});

describe('switching', () => {
	it.each([
		['the Login tab', (f: LoginForm) => f.showTab('login'), 'login', ''],
		['the Register tab', (f: LoginForm) => f.showTab('register'), 'register', ''],
		['Forgot password?', (f: LoginForm) => f.showForgot(), 'forgot', RESET_NOTICE],
		['Back to login', (f: LoginForm) => f.backToLogin(), 'login', RESET_NOTICE]
	])('%s', (_name, action, mode, notice) => {
		const { form, session } = setup();
		form.mode = 'forgot';
		form.notice = RESET_NOTICE;
		Object.assign(form, { email: 'a@b.c', password: 'pw', confirmation: 'pw2', displayName: 'A', passwordShown: true });
		action(form);
		expect(form.mode).toBe(mode);
		expect(form.notice).toBe(notice);
		expect(session.clearError).toHaveBeenCalledOnce();
		expect([form.email, form.password, form.confirmation, form.displayName, form.passwordShown]).toEqual([
			'a@b.c',
			'pw',
			'pw2',
			'A',
			true
		]);
	});

	it('shares busy across the forms while a submission runs', async () => {
		const pending = deferred<boolean>();
		const { form, session } = setup({ login: vi.fn(() => pending.promise) });
		form.email = 'ann@example.com';
		form.password = 'longenough';
		const running = form.submitLogin();
		expect(form.busy).toBe(true);

		form.showTab('register');
		form.confirmation = 'longenough';
		expect(form.busy).toBe(true);
		await form.submitRegister();
		expect(session.register).not.toHaveBeenCalled();

		pending.resolve(false);
		await running;
		expect(form.busy).toBe(false);
	});
});
