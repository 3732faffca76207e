// The reports page's state for one visit: the two selections, one generation
// at a time (the engine's report, else one built here from its status and
// receipts), and the export of whatever report is shown.
import type { EngineClient } from '$lib/engine/client';
import { DEFAULT_FRAMEWORK, DEFAULT_PERIOD_DAYS, GENERATE_FAILED, localReport, reportFileName, reportText } from './report';

export type ReportsClient = Pick<EngineClient, 'enterprise' | 'status' | 'receipt'>;
export type SaveFile = (name: string, type: string, text: string) => void;

const systemClock = (): Date => new Date();

export class ReportsPage {
	framework = $state<string>(DEFAULT_FRAMEWORK);
	period = $state<number>(DEFAULT_PERIOD_DAYS);
	generating = $state(false);
	// Raw: the report is shown and exported exactly as it came.
	report = $state.raw<unknown>(null);
	error = $state('');

	#client: ReportsClient;
	#save: SaveFile;
	#now: () => Date;
	#left = false;

	constructor(client: ReportsClient, save: SaveFile, now: () => Date = systemClock) {
		this.#client = client;
		this.#save = save;
		this.#now = now;
	}

	get hasReport(): boolean {
		return this.report !== null;
	}

	async generate(running: boolean): Promise<void> {
		if (!running || this.generating) return;
		this.generating = true;
		this.error = '';
		this.report = null;

		const answer = await this.#client.enterprise('compliance_report', { framework: this.framework, days: this.period });
		if (this.#left) return;
		if (answer.success === true && answer.data != null) {
			this.report = answer.data;
		} else {
			// The engine's own failure text is not shown: the page falls back quietly.
			const status = await this.#client.status();
			const receipts = await this.#client.receipt();
			if (this.#left) return;
			if (status.success === true && status.data != null) {
				// The selections as they stand now, after the requests have answered.
				this.report = localReport(this.framework, this.period, status.data, receipts, this.#now());
			} else {
				this.error = GENERATE_FAILED;
			}
		}
		this.generating = false;
	}

	/** Hands the shown report to the web view as a download; keeps no copy. */
	exportJson(): void {
		if (this.report === null) return;
		this.#save(reportFileName(this.framework, this.#now()), 'application/json', reportText(this.report));
	}

	dispose(): void {
		this.#left = true;
	}
}
