// The detail page's state for one visit: the memory on display, whether a load
// is under way, and the copy confirmation. It loads when the page opens, when
// the route's identifier changes and when the engine comes to the running
// state; while the engine does not run it waits in its loading state.
import { untrack } from 'svelte';
import { CopyMark } from '$lib/copy-mark.svelte';
import { engineClient, type EngineClient } from '$lib/engine/client';
import { isRecord } from '$lib/peer-data';
import { contentOf, idOf, MAX_RESULTS, pickEntry, type ShownMemory } from './memory-detail';

export interface RunningView {
	readonly isRunning: boolean;
}

export class MemoryDetail {
	entry = $state.raw<ShownMemory | null>(null);
	loading = $state(true);
	readonly copy: CopyMark;

	#routeId: () => string;
	#connection: RunningView;
	#client: Pick<EngineClient, 'recall'>;
	#latest = 0;
	#left = false;

	constructor(
		routeId: () => string,
		connection: RunningView,
		client: Pick<EngineClient, 'recall'> = engineClient,
		copy: CopyMark = new CopyMark()
	) {
		this.#routeId = routeId;
		this.#connection = connection;
		this.#client = client;
		this.copy = copy;
	}

	get routeId(): string {
		return this.#routeId();
	}

	async load(): Promise<void> {
		const id = this.routeId;
		if (this.#left || !this.#connection.isRunning || id === '') return;
		const ticket = ++this.#latest;
		this.loading = true;
		const answer = await this.#client.recall(id, undefined, MAX_RESULTS);
		// A later load (another identifier) has the say.
		if (this.#left || ticket !== this.#latest) return;
		if (answer.success && isRecord(answer.data)) this.entry = pickEntry(answer.data, id);
		this.loading = false;
	}

	copyContent(): Promise<boolean> {
		return this.entry ? this.copy.copy(contentOf(this.entry), 'content') : Promise.resolve(false);
	}

	copyId(): Promise<boolean> {
		return this.entry ? this.copy.copy(idOf(this.entry), 'id') : Promise.resolve(false);
	}

	/** Loads now and on each change of the identifier or the running state; the cleanup ends the visit. */
	follow(): () => void {
		const stop = $effect.root(() => {
			$effect(() => {
				void this.routeId;
				void this.#connection.isRunning;
				untrack(() => void this.load());
			});
		});
		return () => {
			this.#left = true;
			this.copy.dispose();
			stop();
		};
	}
}
