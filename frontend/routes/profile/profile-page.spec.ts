import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CloudClient, type CloudAnswer, type UserProfile } from '$lib/cloud/client';
import { SessionStore } from '$lib/cloud/session.svelte';
import { deviceRow } from './devices';
import { MISMATCH_TEXT, ProfilePage, TOO_SHORT_TEXT, type PasswordField } from './profile-page.svelte';

vi.mock('$lib/shell/fs', () => ({
	BaseDirectory: { Home: 21 },
	exists: async () => false,
	mkdir: async () => null,
	writeTextFile: async () => null,
	remove: async () => null
}));

class MemoryStorage {
	#items = new Map<string, string>();
	getItem = (key: string) => this.#items.get(key) ?? null;
	setItem = (key: string, value: string) => void this.#items.set(key, value);
	removeItem = (key: string) => void this.#items.delete(key);
}
vi.stubGlobal('localStorage', new MemoryStorage());

interface Held {
	resolve: (answer: CloudAnswer) => void;
}

/** A cloud whose answers the test writes per route, or holds back until it lets them go. */
class ScriptedCloud extends CloudClient {
	calls: { route: string; body?: Record<string, unknown> }[] = [];
	answers: Record<string, CloudAnswer> = {};
	holding = new Set<string>();
	held: Record<string, Held[]> = {};

	constructor() {
		super('https://cloud.invalid');
	}

	override request<T>(method: string, path: string, _bearer: boolean, body?: Record<string, unknown>) {
		const route = `${method} ${path}`;
		this.calls.push({ route, body });
		if (this.holding.has(route)) {
			return new Promise<CloudAnswer<T>>((resolve) => {
				(this.held[route] ??= []).push({ resolve: resolve as Held['resolve'] });
			});
		}
		return Promise.resolve((this.answers[route] ?? { success: false, error: `nothing scripted for ${route}` }) as CloudAnswer<T>);
	}

	routes(): string[] {
		return this.calls.map((c) => c.route);
	}

	/** Answers the oldest held request of a route. */
	release(route: string, answer: CloudAnswer): void {
		const next = this.held[route]?.shift();
		if (!next) throw new Error(`no held request for ${route}`);
		next.resolve(answer);
	}
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const ADA: UserProfile = {
	id: '0f8fad5b-d9cb-469f-a165-70867728950e',
	email: 'ada@example.com',
	email_verified: true,
	display_name: 'Ada Lovelace',
	created_at: '2025-03-07T12:00:00Z'
};

const LAPTOP = { id: 'dev-1', device_name: 'Work Laptop', platform: 'windows', last_seen_at: '2025-03-07T12:00:00Z' };
const PHONE = { id: 'dev-2', device_name: 'Pixel 8', platform: 'android', last_seen_at: '2025-03-08T12:00:00Z' };
const TABLET = { id: 'dev-3', device_name: 'Tablet', platform: 'linux', last_seen_at: '2025-03-09T12:00:00Z' };

let cloud: ScriptedCloud;
let session: SessionStore;
let navigate: ReturnType<typeof vi.fn>;
let pointed: PasswordField[];

function signIn(user: UserProfile | null = ADA) {
	session.user = user;
	session.isAuthenticated = true;
	session.isLoading = false;
}

// The tests run the page's module as the server build, where effects do not
// run: each test stands in for the page's effect on the session's sign-in flag.
function openPage(): ProfilePage {
	const page = new ProfilePage(session, cloud.userApi, (field) => pointed.push(field));
	page.sessionChanged(session.isAuthenticated);
	return page;
}

function setSignedIn(page: ProfilePage, signedIn: boolean) {
	session.isAuthenticated = signedIn;
	page.sessionChanged(signedIn);
}

beforeEach(() => {
	cloud = new ScriptedCloud();
	navigate = vi.fn();
	session = new SessionStore(cloud, navigate);
	pointed = [];
});

describe('the display name', () => {
	it.each([
		['the chosen name', { ...ADA }, 'Ada Lovelace'],
		["the e-mail's part before the at sign when there is no name", { ...ADA, display_name: '' }, 'ada'],
		['"User" when the e-mail has no local part either', { ...ADA, display_name: '', email: '@example.com' }, 'User']
	])('starts with %s, and "Save" sends the field as it stands', async (_, user, expected) => {
		signIn(user);
		cloud.answers['PATCH /user/profile'] = { success: true };
		const page = openPage();
		expect(page.name).toBe(expected);
		await page.saveName();
		expect(cloud.calls.find((c) => c.route === 'PATCH /user/profile')?.body).toEqual({ display_name: expected });
		expect(page.nameSaved).toBe(true);
	});

	it('is taken once: a later change of the session does not overwrite the field', () => {
		signIn();
		const page = openPage();
		session.user = { ...ADA, display_name: 'Someone Else' };
		expect(page.name).toBe('Ada Lovelace');
	});

	it('an empty name is sent empty, and the session then falls back to the e-mail', async () => {
		signIn();
		cloud.answers['PATCH /user/profile'] = { success: true };
		const page = openPage();
		page.name = '';
		await page.saveName();
		expect(cloud.calls.at(-1)).toEqual({ route: 'PATCH /user/profile', body: { display_name: '' } });
		expect(page.nameSaved).toBe(true);
		expect(session.displayName).toBe('ada');
	});

	it('"Saving..." while the change is under way; a failure shows no "Name updated" and leaves the name', async () => {
		signIn();
		cloud.answers['PATCH /user/profile'] = { success: true };
		const page = openPage();
		page.name = 'Countess';
		await page.saveName();
		expect(page.nameSaved).toBe(true);

		cloud.holding.add('PATCH /user/profile');
		page.name = 'Augusta';
		const saving = page.saveName();
		expect([page.savingName, page.nameSaved]).toEqual([true, false]);
		cloud.release('PATCH /user/profile', { success: false, error: 'Display name too long' });
		await saving;
		expect([page.savingName, page.nameSaved]).toEqual([false, false]);
		expect(session.displayName).toBe('Countess');
		expect(session.error).toBe('Display name too long');
	});
});

describe('the account details', () => {
	it.each([
		['a profile load', { ...ADA }, { email: 'ada@example.com', emailVerified: true, memberSince: ADA.created_at }],
		['a log in (no date yet)', { ...ADA, created_at: '' }, { email: 'ada@example.com', emailVerified: true, memberSince: '' }],
		['a true-ish flag', { ...ADA, email_verified: 1 as unknown as boolean }, { emailVerified: true }],
		['an unverified address', { ...ADA, email_verified: false }, { emailVerified: false }],
		['members of the wrong kind', { ...ADA, email: 7, created_at: {} } as unknown as UserProfile, { email: '', memberSince: '' }]
	])('after %s', (_, user, shown) => {
		signIn(user);
		expect(openPage()).toMatchObject(shown);
	});

	it('"Member since" appears once the profile load brings the date', () => {
		signIn({ ...ADA, created_at: '' });
		const page = openPage();
		expect(page.memberSince).toBe('');
		session.user = { ...ADA };
		expect(page.memberSince).toBe(ADA.created_at);
	});
});

describe('changing the password', () => {
	it.each([
		['an empty current password', ['', 'long-enough', 'long-enough'], { pointed: ['pw-current'], error: '' }],
		['an empty confirmation', ['old-secret', 'long-enough', ''], { pointed: ['pw-confirm'], error: '' }],
		['a long new password that differs', ['old-secret', 'long-enough', 'long-enougH'], { pointed: [], error: MISMATCH_TEXT }],
		['both rules broken: the match is tested first', ['old-secret', 'short', 'shorter'], { pointed: [], error: MISMATCH_TEXT }],
		['a short new password that matches', ['old-secret', 'seven77', 'seven77'], { pointed: ['pw-new'], error: TOO_SHORT_TEXT }]
	])('%s is refused on the page and nothing is sent', async (_, [current, next, confirmation], expected) => {
		signIn();
		const page = openPage();
		page.currentPassword = current;
		page.newPassword = next;
		page.confirmation = confirmation;
		await page.changePassword();
		expect(pointed).toEqual(expected.pointed);
		expect(page.passwordError).toBe(expected.error);
		expect(cloud.routes()).not.toContain('PUT /user/password');
		expect([page.currentPassword, page.newPassword, page.confirmation]).toEqual([current, next, confirmation]);
	});

	it.each([
		['', 'anything', true],
		['anything', 'anything', false],
		['anything', 'anythinG', true]
	])('the inline note: new %j, confirmation %j → %s', (next, confirmation, shown) => {
		signIn();
		const page = openPage();
		page.newPassword = next;
		page.confirmation = confirmation;
		expect(page.mismatch).toBe(shown);
		page.confirmation = '';
		expect(page.mismatch).toBe(false);
	});

	it('a change that succeeds sends both passwords, shows the success and empties the fields', async () => {
		signIn();
		const page = openPage();
		page.currentPassword = 'old-secret';
		page.newPassword = 'new-secret';
		page.confirmation = 'new-secret';
		cloud.holding.add('PUT /user/password');
		const changing = page.changePassword();
		expect(page.changingPassword).toBe(true);
		expect(cloud.calls.at(-1)).toEqual({
			route: 'PUT /user/password',
			body: { current_password: 'old-secret', new_password: 'new-secret' }
		});
		cloud.release('PUT /user/password', { success: true, data: { message: 'Password changed' } });
		await changing;
		expect(page).toMatchObject({
			changingPassword: false,
			passwordChanged: true,
			passwordError: '',
			currentPassword: '',
			newPassword: '',
			confirmation: ''
		});
	});

	it.each([
		['the backend\'s text', { success: false, error: 'Current password is incorrect' }, 'Current password is incorrect'],
		['the session\'s own text when the backend gives none', { success: false }, 'Password change failed'],
		['the failure\'s description when the cloud cannot be reached', { success: false, error: 'Load failed', code: 'NETWORK_ERROR' }, 'Load failed']
	])('a failed change shows %s and keeps the fields', async (_, answer, shown) => {
		signIn();
		cloud.answers['PUT /user/password'] = { success: true };
		const page = openPage();
		for (const field of ['currentPassword', 'newPassword', 'confirmation'] as const) page[field] = 'new-secret';
		await page.changePassword();
		expect(page.passwordChanged).toBe(true);

		cloud.answers['PUT /user/password'] = answer;
		for (const field of ['currentPassword', 'newPassword', 'confirmation'] as const) page[field] = 'newer-secret';
		await page.changePassword();
		expect(page).toMatchObject({
			passwordChanged: false,
			passwordError: shown,
			changingPassword: false,
			currentPassword: 'newer-secret',
			newPassword: 'newer-secret',
			confirmation: 'newer-secret'
		});
	});
});

describe('the device list', () => {
	it.each([
		['a desktop system', LAPTOP, { name: 'Work Laptop', platform: 'windows', desktop: true }],
		['macOS', { ...LAPTOP, platform: 'macos' }, { platform: 'macos', desktop: true }],
		['Linux', { ...LAPTOP, platform: 'linux' }, { platform: 'linux', desktop: true }],
		['another platform', PHONE, { name: 'Pixel 8', platform: 'android', desktop: false }],
		['no platform', { id: 'x', device_name: 'Old', last_seen_at: '' }, { platform: 'unknown', desktop: false }],
		['an empty platform', { ...LAPTOP, platform: '' }, { platform: 'unknown', desktop: false }],
		['a platform in capitals', { ...LAPTOP, platform: 'Windows' }, { platform: 'Windows', desktop: false }],
		['no name', { id: 'x', platform: 'linux', last_seen_at: '' }, { name: 'Unknown Device' }],
		['a name that is no text', { ...LAPTOP, device_name: { html: '<b>x</b>' } }, { name: 'Unknown Device' }]
	])('a row for %s', (_, record, shown) => {
		expect(deviceRow(record)).toMatchObject(shown);
	});

	it('loads when the page opens, in the order of the answer', async () => {
		signIn();
		cloud.holding.add('GET /user/devices');
		const page = openPage();
		expect(cloud.routes()).toEqual(['GET /user/devices']);
		expect([page.loadingDevices, page.devices]).toEqual([true, []]);
		cloud.release('GET /user/devices', { success: true, data: [PHONE, LAPTOP, null, 'x'] });
		await settle();
		expect(page.loadingDevices).toBe(false);
		expect(page.devices.map((d) => d.id)).toEqual(['dev-2', 'dev-1']);
	});

	it.each([
		['a failure', { success: false, error: 'Invalid or expired token' }],
		['success without data', { success: true }],
		['a list that is no list', { success: true, data: { devices: [LAPTOP] } }]
	])('%s ends the loading with an empty list and no message', async (_, answer) => {
		signIn();
		cloud.answers['GET /user/devices'] = answer;
		const page = openPage();
		await settle();
		expect([page.loadingDevices, page.devices]).toEqual([false, []]);
	});

	it('asks only while signed in, and again each time the session signs in', async () => {
		session.isAuthenticated = false;
		cloud.answers['GET /user/devices'] = { success: true, data: [LAPTOP] };
		const page = openPage();
		await settle();
		expect(cloud.routes()).toEqual([]);
		expect(page.loadingDevices).toBe(true);

		signIn();
		page.sessionChanged(true);
		await settle();
		expect(cloud.routes()).toEqual(['GET /user/devices']);
		expect(page.devices.map((d) => d.id)).toEqual(['dev-1']);

		setSignedIn(page, false);
		cloud.answers['GET /user/devices'] = { success: true, data: [LAPTOP, PHONE] };
		setSignedIn(page, true);
		await settle();
		expect(cloud.routes()).toEqual(['GET /user/devices', 'GET /user/devices']);
		expect(page.devices.map((d) => d.id)).toEqual(['dev-1', 'dev-2']);
	});

	it('shows the newest list when an older answer comes last', async () => {
		signIn();
		cloud.holding.add('GET /user/devices');
		const page = openPage();
		setSignedIn(page, false);
		setSignedIn(page, true);
		cloud.release('GET /user/devices', { success: true, data: [LAPTOP] });
		await settle();
		// The second answer is the one for the session now in force.
		expect(page.loadingDevices).toBe(true);
		cloud.release('GET /user/devices', { success: true, data: [PHONE] });
		await settle();
		expect(page.devices.map((d) => d.id)).toEqual(['dev-2']);
	});
});

describe('removing devices', () => {
	async function pageWith(devices: unknown[]) {
		signIn();
		cloud.answers['GET /user/devices'] = { success: true, data: devices };
		const page = openPage();
		await settle();
		return page;
	}

	it('takes the device out on success; removing the last one leaves the list empty', async () => {
		const page = await pageWith([LAPTOP]);
		cloud.holding.add('DELETE /user/devices/dev-1');
		const removal = page.removeDevice('dev-1');
		expect(page.removing).toBe('dev-1');
		cloud.release('DELETE /user/devices/dev-1', { success: true, data: { message: 'Device removed' } });
		await removal;
		expect([page.removing, page.devices, page.loadingDevices]).toEqual([null, [], false]);
	});

	it('keeps the row when the cloud refuses', async () => {
		const page = await pageWith([LAPTOP, PHONE]);
		cloud.answers['DELETE /user/devices/dev-2'] = { success: false, error: 'Device not found' };
		await page.removeDevice('dev-2');
		expect(page.devices.map((d) => d.id)).toEqual(['dev-1', 'dev-2']);
		expect(page.removing).toBe(null);
	});

	it('one removing mark: a second removal takes it over, and whichever ends first clears it', async () => {
		const page = await pageWith([LAPTOP, PHONE, TABLET]);
		for (const id of ['dev-1', 'dev-2']) cloud.holding.add(`DELETE /user/devices/${id}`);
		const first = page.removeDevice('dev-1');
		const second = page.removeDevice('dev-2');
		expect(page.removing).toBe('dev-2');

		cloud.release('DELETE /user/devices/dev-1', { success: true });
		await first;
		expect(page.removing).toBe(null);
		expect(page.devices.map((d) => d.id)).toEqual(['dev-2', 'dev-3']);

		cloud.release('DELETE /user/devices/dev-2', { success: true });
		await second;
		expect(page.devices.map((d) => d.id)).toEqual(['dev-3']);
	});
});

describe('deleting the account', () => {
	it('"Cancel" closes the panel and forgets the password; an empty password sends nothing', async () => {
		signIn();
		const page = openPage();
		page.openDeletePanel();
		await page.deleteAccount();
		expect(cloud.routes()).not.toContain('DELETE /user/account');
		page.deletePassword = 'secret';
		page.cancelDelete();
		expect([page.deletePanelOpen, page.deletePassword]).toEqual([false, '']);
	});

	it.each([
		['accepts', { success: true, data: { message: 'Logged out' } }],
		['refuses', { success: false, error: 'Invalid or expired token' }]
	])('a deletion logs out and goes to "/login" when the log-out that follows %s', async (_, logoutAnswer) => {
		signIn();
		cloud.answers['DELETE /user/account'] = { success: true, data: { message: 'Account deleted' } };
		cloud.answers['POST /auth/logout'] = logoutAnswer;
		const page = openPage();
		page.openDeletePanel();
		page.deletePassword = 'secret';
		await page.deleteAccount();
		await settle();
		expect(cloud.calls.filter((c) => c.route !== 'GET /user/devices')).toEqual([
			{ route: 'DELETE /user/account', body: { password: 'secret' } },
			{ route: 'POST /auth/logout', body: undefined }
		]);
		expect(session.isAuthenticated).toBe(false);
		expect(navigate).toHaveBeenCalledWith('/login');
	});

	it('a refused deletion keeps the panel open with the password in it, and the session', async () => {
		signIn();
		cloud.answers['DELETE /user/account'] = { success: false, error: 'Password is incorrect' };
		const page = openPage();
		page.openDeletePanel();
		page.deletePassword = 'wrong';
		cloud.holding.add('DELETE /user/account');
		const deletion = page.deleteAccount();
		expect(page.deleting).toBe(true);
		cloud.release('DELETE /user/account', { success: false, error: 'Password is incorrect' });
		await deletion;
		await settle();
		expect(page).toMatchObject({ deleting: false, deletePanelOpen: true, deletePassword: 'wrong' });
		expect(cloud.routes()).not.toContain('POST /auth/logout');
		expect(session.isAuthenticated).toBe(true);
	});
});

describe('leaving the page', () => {
	it('answers that arrive afterwards change nothing, and a new sign-in loads nothing', async () => {
		signIn();
		for (const route of ['GET /user/devices', 'PUT /user/password', 'DELETE /user/devices/dev-1']) cloud.holding.add(route);
		const page = openPage();
		page.currentPassword = 'old-secret';
		page.newPassword = page.confirmation = 'new-secret';
		const changing = page.changePassword();
		const removal = page.removeDevice('dev-1');
		page.dispose();

		cloud.release('GET /user/devices', { success: true, data: [LAPTOP] });
		cloud.release('PUT /user/password', { success: true });
		cloud.release('DELETE /user/devices/dev-1', { success: true });
		await Promise.all([changing, removal, settle()]);
		expect(page).toMatchObject({ loadingDevices: true, devices: [], passwordChanged: false, newPassword: 'new-secret' });

		setSignedIn(page, false);
		setSignedIn(page, true);
		expect(cloud.routes().filter((r) => r === 'GET /user/devices')).toHaveLength(1);
	});
});
