// One visit of the agents page: this agent and its peers as last answered, the
// reload every 10 s while the engine runs, and agent-to-agent recall.
import type { EngineClient } from '$lib/engine/client';
import { isRecord } from '$lib/peer-data';
import {
	isClientFailure,
	readAgent,
	readPeers,
	readRecall,
	type AgentView,
	type PeerView,
	type RecallResultView
} from './agents';

export const RELOAD_INTERVAL_MS = 10_000;

export type NetworkState = 'loading' | 'active' | 'inactive';
export type AgentSource = Pick<EngineClient, 'agentInfo' | 'agentPeers' | 'crossAgentRecall'>;

export class AgentNetwork {
	agent = $state.raw<AgentView | null>(null);
	/** The peers drawn: the first ones of a list too long to draw whole. */
	peers = $state.raw<PeerView[]>([]);
	/** Every peer of the last answer, drawn or not. */
	peerTotal = $state(0);
	/** Up until the first load of the visit completes; later loads keep the view. */
	loading = $state(true);
	network = $state<NetworkState>('loading');
	recallText = $state('');
	querying = $state(false);
	results = $state.raw<RecallResultView[]>([]);
	/** Every agent that answered the last recall, drawn or not. */
	resultTotal = $state(0);
	foundTotal = $state(0);

	readonly canQuery = $derived(this.recallText.trim() !== '' && !this.querying && this.peers.length > 0);

	#client: AgentSource;
	#now: () => number;
	#running = false;
	#timer: ReturnType<typeof setInterval> | null = null;
	// A timed load and one from the button can overlap; an older load never
	// overwrites what a newer one has already shown.
	#started = 0;
	#shown = 0;
	#disposed = false;

	constructor(client: AgentSource, now: () => number = Date.now) {
		this.#client = client;
		this.#now = now;
	}

	/** Told of the engine's state on open and on every change: the cycle runs only while it runs. */
	engineRunning(running: boolean): void {
		if (this.#disposed || running === this.#running) return;
		this.#running = running;
		this.#stopCycle();
		if (!running) return;
		void this.load();
		this.#timer = setInterval(() => void this.load(), RELOAD_INTERVAL_MS);
	}

	async load(): Promise<void> {
		if (this.#disposed || !this.#running) return;
		const ticket = ++this.#started;
		const current = () => !this.#disposed && ticket >= this.#shown;

		const info = await this.#client.agentInfo();
		if (!current()) return;
		if (isClientFailure(info)) return this.#finish(ticket, 'inactive');
		if (info.success === true && isRecord(info.data)) {
			this.#shown = ticket;
			this.agent = readAgent(info.data);
		}

		const peers = await this.#client.agentPeers();
		if (!current()) return;
		if (isClientFailure(peers)) return this.#finish(ticket, 'inactive');
		if (peers.success === true && Array.isArray(peers.data)) {
			this.#shown = ticket;
			const { rows, total } = readPeers(peers.data, this.#now());
			this.peers = rows;
			this.peerTotal = total;
		}
		this.#finish(ticket, 'active');
	}

	async recall(): Promise<void> {
		if (this.#disposed || this.querying || this.recallText.trim() === '') return;
		this.querying = true;
		this.results = [];
		this.resultTotal = 0;
		this.foundTotal = 0;
		try {
			// Sent as typed: the spaces around the words are the user's.
			const answer = await this.#client.crossAgentRecall(this.recallText);
			if (this.#disposed) return;
			if (answer.success === true && answer.data != null) {
				const { results, agents, found } = readRecall(answer.data);
				this.results = results;
				this.resultTotal = agents;
				this.foundTotal = found;
			}
		} finally {
			if (!this.#disposed) this.querying = false;
		}
	}

	dispose(): void {
		this.#disposed = true;
		this.#stopCycle();
	}

	#finish(ticket: number, network: NetworkState): void {
		this.#shown = ticket;
		this.network = network;
		this.loading = false;
	}

	#stopCycle(): void {
		if (this.#timer !== null) clearInterval(this.#timer);
		this.#timer = null;
	}
}
