// The login page in the running program against the fake cloud: its look, the
// checks before anything is sent, the three forms with their notices and
// switching rules, and what the user sees when the cloud refuses or is away.
import { Key, By } from 'selenium-webdriver';
import { describe, expect, test } from 'vitest';
import { CLOUD_PORT, decodePng, useE2E, waitFor } from '../harness/index.js';

const ACCOUNT = { email: 'grace@example.com', password: 'compiler-A0-1952', display_name: 'Grace Hopper' };
// Registered by the suite itself, without a display name.
const NEWCOMER = { email: 'alan.turing@example.com', password: 'enigma-1940s' };

const REGISTERED = 'Account created! Please verify your email, then login.';
const RESET_SENT = 'If the email exists, a reset link has been sent.';

const h = useE2E('login', { cloud: { accounts: [ACCOUNT] } });

// --- the page -------------------------------------------------------------------

/** Everything of the login page a user can read or is told, in one record. */
const view = () =>
	h.page.evaluate(() => {
		const text = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : null);
		const tabs = [...document.querySelectorAll('button[type="button"]')].filter((b) =>
			['Login', 'Register'].includes(text(b))
		);
		const form = document.querySelector('form');
		const submit = form?.querySelector('button[type="submit"]');
		return {
			path: location.pathname,
			sidebar: document.querySelector('aside') !== null,
			highlighted: tabs.filter((b) => b.getAttribute('aria-pressed') === 'true').map(text),
			notice: text(document.querySelector('div[role="status"]')),
			error: text(document.querySelector('div[role="alert"]')),
			intro: text(form?.querySelector(':scope > p')),
			fields: [...(form?.querySelectorAll('input') ?? [])].map((input) => ({
				id: input.id,
				label: text(document.querySelector(`label[for="${input.id}"]`)),
				type: input.type,
				placeholder: input.placeholder,
				required: input.required,
				value: input.value
			})),
			faults: [...document.querySelectorAll('[id$="-fault"]')].map((p) => [p.id.replace(/-fault$/, ''), text(p)]),
			invalid: [...document.querySelectorAll('input[aria-invalid="true"]')].map((i) => i.id),
			mismatch: [...document.querySelectorAll('p')].some((p) => text(p) === "Passwords don't match"),
			submit: submit && {
				text: text(submit),
				arrow: submit.querySelector('svg.lucide-arrow-right') !== null,
				spinning: submit.querySelector('[aria-label="Working"]') !== null,
				disabled: submit.disabled
			},
			links: [...(form?.querySelectorAll('button[type="button"]') ?? [])].map((b) => text(b) || b.getAttribute('aria-label')),
			focused: document.activeElement?.id || null
		};
	});

const values = async () => Object.fromEntries((await view()).fields.map((f) => [f.id, f.value]));

const element = (selector) => h.page.webdriver().findElement(By.css(selector));

/** Replaces a field's text the way a user does: select all, then type. */
async function fill(id, text) {
	const input = await element(`#${id}`);
	await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
	if (text) await input.sendKeys(text);
	await waitFor(async () => (await values())[id] === text, { timeout: 3000, message: `#${id} to hold "${text}"` });
}

async function clickButton(label) {
	const found = await h.page.webdriver().findElements(By.xpath(`//button[normalize-space(.)="${label}" or @aria-label="${label}"]`));
	// The "Login" tab and the log-in form's submit button share their text.
	const target = label === 'Login' ? found[0] : found.at(-1);
	if (!target) throw new Error(`no button "${label}"`);
	await target.click();
}

const submit = () => element('form button[type="submit"]').then((button) => button.click());

const sent = (route) =>
	h.cloud.requests.filter((r) => `${r.method} ${r.path}` === route).map((r) => r.body);

/** Polls the page until it shows what is expected (transitions and answers take a moment). */
const expectView = (expected, timeout = 5000) => expect.poll(view, { timeout, interval: 100 }).toMatchObject(expected);

async function openLoginPage() {
	await h.page.waitFor(() => location.pathname === '/login' && document.querySelector('form') !== null, {
		message: 'the login page'
	});
}

// --- pixels ---------------------------------------------------------------------

const hex = (value) => [1, 3, 5].map((i) => parseInt(value.slice(i, i + 2), 16));

const distance = (actual, expected) => Math.max(...actual.map((c, i) => Math.abs(c - hex(expected)[i])));

function expectColour(actual, expected, where) {
	expect(distance(actual, expected), `${where}: rgb(${actual.join(', ')}) instead of ${expected}`).toBeLessThanOrEqual(2);
}

function pixelReader(png) {
	const image = decodePng(png);
	return (x, y) => {
		const o = (Math.round(y) * image.width + Math.round(x)) * image.channels;
		return [image.pixels[o], image.pixels[o + 1], image.pixels[o + 2]];
	};
}

// --- the tests ------------------------------------------------------------------------

describe('the page as it opens', () => {
	test('alone in the window at 1200 × 800, in the palette: page, tab strip, tabs, fields and the primary button', async () => {
		await openLoginPage();
		expect(await view()).toMatchObject({ path: '/login', sidebar: false, highlighted: ['Login'], notice: null, error: null });
		expect(await h.page.evaluate(() => [window.innerWidth, window.innerHeight])).toEqual([1200, 800]);

		const boxes = await h.page.evaluate(() => {
			const box = (el) => {
				const r = el.getBoundingClientRect();
				return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, midY: r.top + r.height / 2 };
			};
			const tabs = [...document.querySelectorAll('button[aria-pressed]')].filter((b) => ['Login', 'Register'].includes(b.textContent.trim()));
			return {
				column: box(document.querySelector('form').parentElement),
				loginTab: box(tabs[0]),
				registerTab: box(tabs[1]),
				strip: box(tabs[0].parentElement),
				email: box(document.getElementById('login-email')),
				button: box(document.querySelector('form button[type="submit"]'))
			};
		});
		// The column is at most 448 px wide and centred.
		expect(boxes.column.right - boxes.column.left).toBe(448);
		expect(boxes.column.left).toBe((1200 - 448) / 2);

		// The view may hand back its previous frame (the loading screen) for a
		// moment: shoot again until the button is there.
		let shot;
		let at;
		await waitFor(
			async () => {
				await h.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))));
				shot = await h.screenshot('login-page');
				at = pixelReader(shot.png);
				return distance(at(boxes.button.left + 12, boxes.button.midY), '#0a0c14') > 40;
			},
			{ timeout: 10000, message: 'a screenshot with the login page painted' }
		);
		expect([shot.width, shot.height]).toEqual([1200, 800]);
		expectColour(at(40, 40), '#0a0c14', 'page background (slate-950)');
		expectColour(at(1160, 760), '#0a0c14', 'page background, bottom right (slate-950)');
		expectColour(at(boxes.strip.left + 2, boxes.strip.midY), '#0f1117', 'tab strip (slate-900)');
		expectColour(at(boxes.loginTab.left + 12, boxes.loginTab.midY), '#252a3a', 'the shown tab (slate-700)');
		expectColour(at(boxes.registerTab.right - 12, boxes.registerTab.midY), '#0f1117', 'the other tab (on the strip)');
		expectColour(at(boxes.email.right - 12, boxes.email.midY), '#1a1d2e', 'input (slate-800)');
		expectColour(at((boxes.email.left + boxes.email.right) / 2, boxes.email.top), '#252a3a', 'input border (slate-700)');
		expectColour(at(boxes.button.left + 12, boxes.button.midY), '#2e75b6', 'primary button (korvane-blue-600)');
	});

	test('the log-in form: its fields, the eye button that shows the password, and its two buttons', async () => {
		expect(await view()).toMatchObject({
			fields: [
				{ id: 'login-email', label: 'Email', type: 'email', required: true, value: '' },
				{ id: 'login-password', label: 'Password', type: 'password', placeholder: 'Password', required: true, value: '' }
			],
			submit: { text: 'Login', arrow: true, spinning: false, disabled: false },
			links: ['Show password', 'Forgot password?']
		});
		await fill('login-password', 'plain sight');
		await clickButton('Show password');
		await expectView({ fields: [{}, { id: 'login-password', type: 'text', value: 'plain sight' }], links: ['Hide password', 'Forgot password?'] });
		await clickButton('Hide password');
		await expectView({ fields: [{}, { id: 'login-password', type: 'password', value: 'plain sight' }], links: ['Show password', 'Forgot password?'] });
		await fill('login-password', '');
	});
});

describe('logging in', () => {
	test.each([
		['nothing filled in', '', '', 'login-email', 'Please enter your email address.'],
		['an address without its domain', 'grace', 'pw', 'login-email', 'Please enter a valid email address.'],
		['an address with a blank', 'grace hopper@example.com', 'pw', 'login-email', 'Please enter a valid email address.'],
		['no password', ACCOUNT.email, '', 'login-password', 'Please enter your password.']
	])('%s: the field at fault is pointed out and nothing is sent', async (_, email, password, field, message) => {
		h.cloud.clearRequests();
		await fill('login-email', email);
		await fill('login-password', password);
		await submit();
		await expectView({ faults: [[field, message]], invalid: [field], focused: field, path: '/login', error: null });
		expect(h.cloud.requests).toEqual([]);
		// Typing into the field withdraws the complaint.
		await h.page.webdriver().findElement(By.id(field)).sendKeys('x');
		await expectView({ faults: [], invalid: [] });
	});

	test.each([
		['a wrong password', {}, 'wrong-password', () => 'Invalid email or password'],
		[
			'a refusal without a text of its own',
			{ answers: { 'POST /auth/login': { status: 500, body: { success: false } } } },
			ACCOUNT.password,
			() => 'Login failed'
		],
		[
			'a cloud that is down',
			{ down: 'refuse' },
			ACCOUNT.password,
			// The web view's own description of the failed request.
			() =>
				h.page.evaluate(async (url) => {
					try {
						await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
						return 'the cloud answered';
					} catch (error) {
						return error.message;
					}
				}, `http://127.0.0.1:${CLOUD_PORT}/auth/login`)
		]
	])('%s: the red box shows the reason, the form keeps its values and can be sent again', async (_, switches, password, reason) => {
		await h.cloud.set(switches);
		try {
			await fill('login-email', ACCOUNT.email);
			await fill('login-password', password);
			await submit();
			const expected = await reason();
			expect(expected).not.toBe('the cloud answered');
			await expectView({
				path: '/login',
				error: expected,
				fields: [{ value: ACCOUNT.email }, { value: password }],
				submit: { text: 'Login', spinning: false, disabled: false }
			});
		} finally {
			await h.cloud.reset();
		}
		expect(await h.page.evaluate(() => localStorage.getItem('korvane_access_token'))).toBeNull();
	});

	test('the error belongs to the session: it outlives the page, which opens afresh, until a tab clears it', async () => {
		await fill('login-email', ACCOUNT.email);
		await fill('login-password', 'still-wrong');
		await submit();
		await expectView({ error: 'Invalid email or password' });
		// Any other route while signed out leads back here, to a new page.
		await h.page.evaluate(() => {
			document.querySelector('form').dataset.visit = 'before';
			window.__korvaneNavigate('/dashboard');
		});
		await h.page.waitFor(() => location.pathname === '/login' && document.querySelector('form:not([data-visit])'), {
			message: 'a new login page'
		});
		await expectView({ path: '/login', error: 'Invalid email or password', fields: [{ value: '' }, { value: '' }] });
		await clickButton('Register');
		await expectView({ error: null, highlighted: ['Register'] });
		await clickButton('Login');
		await expectView({ error: null, highlighted: ['Login'] });
	});

	test('a submission under way is shared by the forms: the other form\'s button spins and is disabled until the answer', async () => {
		// The answer waits until the page has been seen with the submission under way.
		const answer = h.cloud.hold('POST /auth/login');
		try {
			await fill('login-email', ACCOUNT.email);
			await fill('login-password', 'wrong-again');
			await submit();
			await expectView({ submit: { spinning: true, disabled: true } });
			await clickButton('Register');
			await expectView({ highlighted: ['Register'], submit: { spinning: true, disabled: true } });
			answer();
			await expectView({ submit: { text: 'Create Account', spinning: false, disabled: false }, error: 'Invalid email or password' });
		} finally {
			await h.cloud.reset();
		}
		await clickButton('Login');
		await expectView({ highlighted: ['Login'], error: null });
	});
});

describe('registration', () => {
	test('the form: its fields without an eye button, the shared e-mail, and "Passwords don\'t match" only once the confirmation has text', async () => {
		// From the log-in form, whichever form the cases before left on screen.
		await clickButton('Login');
		await expectView({ highlighted: ['Login'], fields: [{ id: 'login-email' }, { id: 'login-password' }] });
		await fill('login-email', NEWCOMER.email);
		await clickButton('Register');
		await expectView({
			highlighted: ['Register'],
			fields: [
				{ id: 'reg-name', label: 'Display Name (optional)', type: 'text', placeholder: 'Your Name', required: false, value: '' },
				{ id: 'reg-email', label: 'Email', type: 'email', required: true, value: NEWCOMER.email },
				{ id: 'reg-password', label: 'Password', type: 'password', placeholder: 'Min 8 characters', required: true },
				{ id: 'reg-confirm', label: 'Confirm Password', type: 'password', placeholder: 'Confirm password', required: true, value: '' }
			],
			links: [],
			submit: { text: 'Create Account', arrow: true, disabled: false },
			mismatch: false
		});
		await fill('reg-password', NEWCOMER.password);
		await expectView({ mismatch: false, submit: { disabled: false } });
		await fill('reg-confirm', NEWCOMER.password.slice(0, 5));
		await expectView({ mismatch: true, submit: { disabled: true } });
		await fill('reg-confirm', NEWCOMER.password);
		await expectView({ mismatch: false, submit: { disabled: false } });
	});

	test.each([
		['no e-mail', '', NEWCOMER.password, 'reg-email', 'Please enter your email address.'],
		['a password under 8 characters', NEWCOMER.email, 'seven77', 'reg-password', 'Use at least 8 characters.']
	])('%s: the field at fault is pointed out and nothing is sent', async (_, email, password, field, message) => {
		h.cloud.clearRequests();
		await fill('reg-email', email);
		await fill('reg-password', password);
		await fill('reg-confirm', password);
		await submit();
		await expectView({ faults: [[field, message]], focused: field, highlighted: ['Register'] });
		expect(h.cloud.requests).toEqual([]);
	});

	test('an address already registered: the cloud\'s text in the red box, the form stays as it was', async () => {
		await fill('reg-name', 'Somebody Else');
		await fill('reg-email', ACCOUNT.email);
		await fill('reg-password', NEWCOMER.password);
		await fill('reg-confirm', NEWCOMER.password);
		await submit();
		await expectView({
			error: 'Email already registered',
			highlighted: ['Register'],
			notice: null,
			fields: [
				{ value: 'Somebody Else' },
				{ value: ACCOUNT.email },
				{ value: NEWCOMER.password },
				{ value: NEWCOMER.password }
			],
			submit: { text: 'Create Account', disabled: false }
		});
	});

	test('success: the green notice above the log-in form with the address filled in and no password; an empty name is not sent', async () => {
		h.cloud.clearRequests();
		await fill('reg-name', '');
		await fill('reg-email', NEWCOMER.email);
		await submit();
		await expectView({
			notice: REGISTERED,
			error: null,
			highlighted: ['Login'],
			fields: [
				{ id: 'login-email', value: NEWCOMER.email },
				{ id: 'login-password', value: '' }
			]
		});
		expect(sent('POST /auth/register')).toEqual([{ email: NEWCOMER.email, password: NEWCOMER.password }]);
		expect(h.cloud.accounts.map((a) => a.email)).toContain(NEWCOMER.email);
	});
});

describe('a forgotten password', () => {
	test('"Forgot password?" keeps the notice, highlights no tab and shows the reset form with the shared address', async () => {
		await clickButton('Forgot password?');
		await expectView({
			highlighted: [],
			notice: REGISTERED,
			intro: "Enter your email and we'll send you a reset link.",
			fields: [{ id: 'forgot-email', label: 'Email', type: 'email', required: true, value: NEWCOMER.email }],
			submit: { text: 'Send Reset Link', arrow: false, disabled: false },
			links: ['Back to login']
		});
	});

	test('an empty address is pointed out and nothing is sent', async () => {
		h.cloud.clearRequests();
		await fill('forgot-email', '');
		await submit();
		await expectView({ faults: [['forgot-email', 'Please enter your email address.']], focused: 'forgot-email' });
		expect(h.cloud.requests).toEqual([]);
	});

	test.each([
		['a registered address', ACCOUNT.email, {}],
		['an unknown address', 'nobody@example.com', {}],
		['a cloud that is down', ACCOUNT.email, { down: 'refuse' }]
	])('%s: the same notice, no error, the form stays', async (_, email, switches) => {
		h.cloud.clearRequests();
		await h.cloud.set(switches);
		try {
			// The "Login" tab drops the notice and "Forgot password?" keeps it dropped,
			// so the notice seen below is this submission's.
			await clickButton('Login');
			await clickButton('Forgot password?');
			await expectView({ notice: null, highlighted: [] });
			await fill('forgot-email', email);
			await submit();
			await expectView({ notice: RESET_SENT, error: null, highlighted: [], fields: [{ id: 'forgot-email', value: email }] });
		} finally {
			await h.cloud.reset();
		}
		if (!switches.down) expect(sent('POST /auth/forgot-password')).toEqual([{ email }]);
	});

	test('"Back to login" keeps the notice above the log-in form; the "Login" tab then removes it', async () => {
		await fill('forgot-email', NEWCOMER.email);
		await submit();
		await expectView({ notice: RESET_SENT });
		await clickButton('Back to login');
		await expectView({ highlighted: ['Login'], notice: RESET_SENT, fields: [{ id: 'login-email', value: NEWCOMER.email }, {}] });
		await clickButton('Login');
		await expectView({ highlighted: ['Login'], notice: null });
	});
});

describe('the account made here', () => {
	test('signs in: "/dashboard", named after its address for want of a display name', async () => {
		await fill('login-email', NEWCOMER.email);
		await fill('login-password', NEWCOMER.password);
		await submit();
		await h.page.waitFor(() => location.pathname === '/dashboard', { message: 'the dashboard' });
		await expect
			.poll(() =>
				h.page.evaluate(() => {
					const card = document.querySelector('aside button[title="Logout"]')?.parentElement;
					return card ? [card.children[0].textContent.trim(), card.children[1].textContent.trim()] : null;
				})
			)
			.toEqual(['A', 'alan.turing']);
	});
});
