// The memories page's state for one visit: the box, the chip, the view, the
// shown list and when a query runs. Every edit of the box queries at once;
// only the latest query's answer is shown, so a slow answer to an earlier
// keystroke never replaces the list of a later one.
import { untrack } from 'svelte';
import { engineClient, type EngineClient } from '$lib/engine/client';
import { isRecord } from '$lib/peer-data';
import { browseList, MAX_RESULTS, memoryRows, planQuery, recallList, type ListedMemory, type MemoryRow, type TierFilter } from './memories';

export type MemoryView = 'cards' | 'table';

export interface RunningView {
	readonly isRunning: boolean;
}

export class MemoriesPage {
	query = $state('');
	tier = $state<TierFilter>('all');
	view = $state<MemoryView>('cards');
	items = $state.raw<ListedMemory[]>([]);
	loading = $state(false);
	searched = $state(false);

	readonly rows: MemoryRow[] = $derived(memoryRows(this.items));

	#connection: RunningView;
	#client: Pick<EngineClient, 'recall' | 'browse'>;
	#latest = 0;
	#left = false;

	constructor(connection: RunningView, client: Pick<EngineClient, 'recall' | 'browse'> = engineClient) {
		this.#connection = connection;
		this.#client = client;
	}

	/** The "Search" button, and so Enter in the box. */
	get canSubmit(): boolean {
		return this.#connection.isRunning && !this.loading;
	}

	async run(): Promise<void> {
		if (this.#left || !this.#connection.isRunning) return;
		const ticket = ++this.#latest;
		this.loading = true;
		this.searched = true;
		const plan = planQuery(this.query, this.tier);
		const answer =
			plan.kind === 'recall'
				? await this.#client.recall(plan.query, plan.tiers, MAX_RESULTS)
				: await this.#client.browse(plan.tier, MAX_RESULTS, 0);
		if (this.#left || ticket !== this.#latest) return;
		if (answer.success && isRecord(answer.data))
			this.items = plan.kind === 'recall' ? recallList(answer.data) : browseList(answer.data);
		this.loading = false;
	}

	edit(text: string): void {
		if (text === this.query) return;
		this.query = text;
		if (this.searched) void this.run();
	}

	chooseTier(tier: TierFilter): void {
		if (tier === this.tier) return;
		this.tier = tier;
		if (this.searched) void this.run();
	}

	submit(): void {
		if (this.canSubmit) void this.run();
	}

	/** Empties the box and the list; with the engine running the page browses at once. */
	clear(): void {
		this.query = '';
		this.items = [];
		this.searched = false;
		void this.run();
	}

	/**
	 * Queries when the page opens with the engine running and each time the
	 * engine comes to the running state; the returned cleanup ends the visit.
	 */
	follow(): () => void {
		let wasRunning = false;
		const stop = $effect.root(() => {
			$effect(() => {
				const running = this.#connection.isRunning;
				if (running && !wasRunning) untrack(() => void this.run());
				wasRunning = running;
			});
		});
		return () => {
			this.#left = true;
			stop();
		};
	}
}
