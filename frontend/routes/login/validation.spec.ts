import { describe, expect, it } from 'vitest';
import { checkForgot, checkLogin, checkRegister, isEmailForm } from './validation';

describe('isEmailForm', () => {
	it.each([
		['ann@example.com', true],
		['first.last+tag@mail.example.co.uk', true],
		['a@localhost', true],
		['', false],
		['ann', false],
		['ann@', false],
		['@example.com', false],
		['ann@@example.com', false],
		['ann example@x.com', false],
		['ann@-example.com', false],
		['ann@example..com', false]
	])('%j -> %s', (value, expected) => {
		expect(isEmailForm(value)).toBe(expected);
	});
});

describe('form checks point at the first field at fault', () => {
	it.each([
		['', 'secret', 'login-email'],
		['nope', 'secret', 'login-email'],
		['ann@example.com', '', 'login-password'],
		['ann@example.com', 'x', null]
	])('log in %j / %j -> %s', (email, password, field) => {
		expect(checkLogin(email, password)?.field ?? null).toBe(field);
	});

	it.each([
		['', '', '', 'reg-email'],
		['ann@example.com', '', 'x', 'reg-password'],
		['ann@example.com', '1234567', '1234567', 'reg-password'],
		['ann@example.com', '12345678', '', 'reg-confirm'],
		['ann@example.com', '12345678', '12345678', null],
		// A differing confirmation is not a fault here: the form shows it and keeps the button off.
		['ann@example.com', '12345678', 'different', null]
	])('register %j / %j / %j -> %s', (email, password, confirmation, field) => {
		expect(checkRegister(email, password, confirmation)?.field ?? null).toBe(field);
	});

	it.each([
		['', 'forgot-email'],
		['ann@', 'forgot-email'],
		['ann@example.com', null]
	])('reset request %j -> %s', (email, field) => {
		expect(checkForgot(email)?.field ?? null).toBe(field);
	});

	it('gives a message with every fault', () => {
		for (const fault of [checkLogin('', ''), checkRegister('a@b.c', 'short', ''), checkForgot('x')]) {
			expect(fault?.message).toMatch(/\w/);
		}
	});
});
