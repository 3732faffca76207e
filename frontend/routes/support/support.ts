import { isRecord, textOf } from '$lib/peer-data';

const INVITE_CODE_LENGTH = 8;
// Shown in place of the code while no one, or no one with an id, is signed in.
const NO_INVITE_CODE = 'xxx';

/** The maker's site, "/invite/" and the first eight characters of the user's id. */
export function inviteLink(siteUrl: string, user: unknown): string {
	const id = isRecord(user) ? textOf(user.id) : '';
	return `${siteUrl}/invite/${id ? id.slice(0, INVITE_CODE_LENGTH) : NO_INVITE_CODE}`;
}

export function docsLink(siteUrl: string): string {
	return `${siteUrl}/docs`;
}

/** The "Engine Version" value, or null while no status record is held (the row is left out). */
export function engineVersionOf(record: unknown): string | null {
	if (!isRecord(record)) return null;
	return textOf(record.engine_version);
}
