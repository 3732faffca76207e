// The backup page's state for one visit: the engine's backup list, making a
// backup, restoring one behind a confirmation, and the Auto-Backup card's two
// controls, which live on this page alone.
import type { EngineAnswer, EngineClient } from '$lib/engine/client';
import { isRecord, MAX_SHOWN_ROWS, numberOf, recordsOf, textOf } from '$lib/peer-data';

export const CREATED_NOTICE = 'Backup created successfully';
export const CREATE_FAILED = 'Backup creation failed';
export const RESTORE_FAILED = 'Restore failed';
export const DEFAULT_INTERVAL_HOURS = 24;

export type BackupClient = Pick<EngineClient, 'backup'>;
export type Confirm = (question: string) => boolean;

/** One row of the history, read defensively from a `BackupEntry`. */
export interface BackupRow {
	filename: string;
	createdAt: string;
	originalBytes: number;
	encryptedBytes: number;
}

export function restoreQuestion(filename: string): string {
	return `Restore from ${filename}? This will replace current data.`;
}

export function restoredNotice(filename: string): string {
	return `Restored from ${filename}`;
}

/** Every row of a successful list answer; a missing or malformed list is empty. */
export function rowsOf(data: unknown): BackupRow[] {
	if (!isRecord(data)) return [];
	return recordsOf(data.backups, Infinity).map((entry) => ({
		filename: textOf(entry.filename),
		createdAt: textOf(entry.created_at),
		originalBytes: numberOf(entry.original_size_kb) * 1024,
		encryptedBytes: numberOf(entry.encrypted_size_kb) * 1024
	}));
}

function failureText(answer: EngineAnswer, fallback: string): string {
	return textOf(answer.error) || fallback;
}

export class BackupPage {
	// Raw: every list answer replaces the rows wholesale.
	rows = $state.raw<BackupRow[]>([]);
	/** The rows drawn: the first ones of a list too long to draw whole. */
	readonly shownRows = $derived(this.rows.length > MAX_SHOWN_ROWS ? this.rows.slice(0, MAX_SHOWN_ROWS) : this.rows);
	loading = $state(false);
	creating = $state(false);
	restoring = $state<string | null>(null);
	success = $state('');
	error = $state('');
	autoBackup = $state(false);
	interval = $state<number | null>(DEFAULT_INTERVAL_HOURS);

	#client: BackupClient;
	#confirm: Confirm;
	#wasRunning = false;
	#left = false;

	constructor(client: BackupClient, confirm: Confirm) {
		this.#client = client;
		this.#confirm = confirm;
	}

	/**
	 * Fed the engine's running state whenever it changes (and once at opening):
	 * the list loads each time the engine turns running, never on a health
	 * check that finds it still running.
	 */
	runningChanged(running: boolean): void {
		const turnedOn = running && !this.#wasRunning;
		this.#wasRunning = running;
		if (turnedOn) void this.loadList();
	}

	async loadList(): Promise<void> {
		if (this.#left) return;
		this.loading = true;
		const answer = await this.#client.backup('list');
		if (this.#left) return;
		if (answer.success === true && answer.data != null) this.rows = rowsOf(answer.data);
		this.loading = false;
	}

	async create(): Promise<void> {
		this.creating = true;
		this.success = '';
		this.error = '';
		const answer = await this.#client.backup('create');
		if (this.#left) return;
		if (answer.success === true) {
			this.success = CREATED_NOTICE;
			void this.loadList();
		} else {
			this.error = failureText(answer, CREATE_FAILED);
		}
		this.creating = false;
	}

	async restore(filename: string): Promise<void> {
		if (!this.#confirm(restoreQuestion(filename))) return;
		this.restoring = filename;
		this.success = '';
		this.error = '';
		const answer = await this.#client.backup('restore', filename);
		if (this.#left) return;
		if (answer.success === true) this.success = restoredNotice(filename);
		else this.error = failureText(answer, RESTORE_FAILED);
		// One mark for the page: whichever restore ends first clears it.
		this.restoring = null;
	}

	/** The page was left: answers still on their way change nothing. */
	dispose(): void {
		this.#left = true;
	}
}
