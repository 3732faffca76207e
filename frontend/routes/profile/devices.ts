import { isRecord, MAX_SHOWN_ROWS, recordsOf, textOf } from '$lib/peer-data';

/** One row of the device list, read from the cloud's record. */
export interface DeviceRow {
	id: string;
	name: string;
	platform: string;
	lastSeenAt: string;
	/** Desktop systems get the monitor picture, everything else the phone. */
	desktop: boolean;
}

const DESKTOP_PLATFORMS = new Set(['windows', 'macos', 'linux']);

export function deviceRow(record: Record<string, unknown>): DeviceRow {
	const platform = textOf(record.platform);
	return {
		id: textOf(record.id),
		name: textOf(record.device_name) || 'Unknown Device',
		platform: platform || 'unknown',
		lastSeenAt: textOf(record.last_seen_at),
		desktop: DESKTOP_PLATFORMS.has(platform)
	};
}

/** Every row of a device-list answer, or null when the answer brings no list to show. */
export function deviceRowsOf(answer: unknown): DeviceRow[] | null {
	if (!isRecord(answer) || answer.success !== true || answer.data === undefined || answer.data === null) return null;
	return recordsOf(answer.data, Infinity).map(deviceRow);
}

/** The rows drawn: the first ones of a list too long to draw whole. */
export function shownDevices(rows: DeviceRow[]): DeviceRow[] {
	return rows.length > MAX_SHOWN_ROWS ? rows.slice(0, MAX_SHOWN_ROWS) : rows;
}
