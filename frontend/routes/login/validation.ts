// Checks run before a form is sent; the first field at fault is pointed out.

export interface FieldFault {
	/** The id of the input at fault. */
	field: string;
	message: string;
}

export const MIN_PASSWORD_LENGTH = 8;

// The form that an e-mail input accepts, as the HTML standard defines it.
const EMAIL_FORM =
	/^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$/;

export function isEmailForm(value: string): boolean {
	return EMAIL_FORM.test(value);
}

function emailFault(field: string, value: string): FieldFault | null {
	if (value === '') return { field, message: 'Please enter your email address.' };
	if (!isEmailForm(value)) return { field, message: 'Please enter a valid email address.' };
	return null;
}

export function checkLogin(email: string, password: string): FieldFault | null {
	return (
		emailFault('login-email', email) ??
		(password === '' ? { field: 'login-password', message: 'Please enter your password.' } : null)
	);
}

export function checkRegister(email: string, password: string, confirmation: string): FieldFault | null {
	return (
		emailFault('reg-email', email) ??
		(password === ''
			? { field: 'reg-password', message: 'Please choose a password.' }
			: password.length < MIN_PASSWORD_LENGTH
				? { field: 'reg-password', message: `Use at least ${MIN_PASSWORD_LENGTH} characters.` }
				: null) ??
		(confirmation === '' ? { field: 'reg-confirm', message: 'Please repeat your password.' } : null)
	);
}

export function checkForgot(email: string): FieldFault | null {
	return emailFault('forgot-email', email);
}
