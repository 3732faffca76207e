// The dashboard's own state: the figures it keeps from the engine status and
// the latest receipts. It refreshes whenever the connection's running state or
// status record changes, which while the engine runs is every health check.
import { untrack } from 'svelte';
import { engineClient, type EngineClient } from '$lib/engine/client';
import { isRecord } from '$lib/peer-data';
import { activityRow, NO_FIGURES, RECENT_RECEIPTS, statusFigures, type ActivityRow, type StatusFigures } from './dashboard';

export interface ConnectionView {
	readonly isRunning: boolean;
	readonly engineStatus: unknown;
}

export class DashboardState {
	figures = $state.raw<StatusFigures>(NO_FIGURES);
	receipts = $state.raw<Record<string, unknown>[]>([]);
	readonly activity: ActivityRow[] = $derived(this.receipts.map(activityRow));

	#client: Pick<EngineClient, 'receipt'>;
	#left = false;

	constructor(client: Pick<EngineClient, 'receipt'> = engineClient) {
		this.#client = client;
	}

	/** While the engine is not running, or before its first status, everything stays as it is. */
	refresh(running: boolean, status: unknown): void {
		if (this.#left || !running || status == null) return;
		this.figures = statusFigures(status);
		void this.#loadReceipts();
	}

	// Answers apply in the order they arrive; a failed one keeps the list.
	async #loadReceipts(): Promise<void> {
		const answer = await this.#client.receipt();
		if (this.#left || !answer.success || answer.data == null) return;
		const list = isRecord(answer.data) ? answer.data.receipts : undefined;
		this.receipts = Array.isArray(list) ? list.slice(0, RECENT_RECEIPTS).filter(isRecord) : [];
	}

	/** Refreshes now and on every change of the connection; the returned cleanup ends it for good. */
	follow(connection: ConnectionView): () => void {
		const stop = $effect.root(() => {
			$effect(() => {
				const running = connection.isRunning;
				const status = connection.engineStatus;
				untrack(() => this.refresh(running, status));
			});
		});
		return () => {
			this.#left = true;
			stop();
		};
	}
}
