// The page's one shared view of the local engine: finds it, hands its port and
// token to the engine client, and watches its health for the life of the page.
import { isRecord } from '$lib/peer-data';
import { DOWNLOAD_URL } from '$lib/settings';
import { engineClient, type EngineClient, type EngineStatusRecord } from './client';
import { chainLengthOf, chainValidOf, memoryCountsOf, type MemoryCounts } from './derive';
import { discoverDaemon, type DaemonEndpoint } from './discovery';

export type ConnectionStatus = 'stopped' | 'starting' | 'running' | 'error';

export const HEALTH_INTERVAL_MS = 10_000;
export const DEFAULT_FIRST_PORT = 19741;
export const LEGACY_PORTS: readonly number[] = [19741, 19742, 9741, 9742, 9743, 8741];

export const NOT_FOUND_WARNING = 'Daemon token/port not found — falling back to legacy ports';
export const NOT_RESPONDING_TEXT =
	'KORVANE Daemon is not responding. Try re-installing or running `korvane-daemon` manually.';
export const NO_DAEMON_TEXT = `No daemon found. Install KORVANE Daemon from ${DOWNLOAD_URL}`;
export const HEALTH_FAILED_TEXT = 'Health check failed';

export class EngineConnection {
	#status = $state<ConnectionStatus>('stopped');
	// Raw: each status fetch brings a fresh record, and readers (the dashboard
	// among them) are meant to hear about every one.
	#engineStatus = $state.raw<EngineStatusRecord | null>(null);
	#errorMessage = $state<string | null>(null);
	#port = $state(0);

	#timer: ReturnType<typeof setInterval> | null = null;
	// Bumped by stopSidecar so that answers to requests sent before it are dropped.
	#epoch = 0;
	#client: EngineClient;
	#discover: () => Promise<DaemonEndpoint | null>;

	constructor(client: EngineClient = engineClient, discover: () => Promise<DaemonEndpoint | null> = discoverDaemon) {
		this.#client = client;
		this.#discover = discover;
	}

	get status(): ConnectionStatus {
		return this.#status;
	}
	get engineStatus(): EngineStatusRecord | null {
		return this.#engineStatus;
	}
	get errorMessage(): string | null {
		return this.#errorMessage;
	}
	get port(): number {
		return this.#port;
	}
	get isRunning(): boolean {
		return this.#status === 'running';
	}
	get memoryCounts(): MemoryCounts {
		return memoryCountsOf(this.#engineStatus);
	}
	get chainLength(): number {
		return chainLengthOf(this.#engineStatus);
	}
	get chainValid(): boolean {
		return chainValidOf(this.#engineStatus);
	}

	setStatus(status: ConnectionStatus): void {
		this.#status = status;
	}

	async startSidecar(): Promise<void> {
		if (this.#status === 'running' || this.#status === 'starting') return;
		const epoch = this.#epoch;
		this.#status = 'starting';
		this.#errorMessage = null;

		const endpoint = await this.#discover();
		if (epoch !== this.#epoch) return;
		if (!endpoint) {
			console.warn(NOT_FOUND_WARNING);
			await this.tryDirectConnect();
			return;
		}

		this.#usePort(endpoint.port);
		if (endpoint.token) this.#client.setToken(endpoint.token);
		const answer = await this.#client.health();
		if (epoch !== this.#epoch) return;
		if (!answer.success) {
			this.#status = 'error';
			this.#errorMessage = NOT_RESPONDING_TEXT;
			this.#port = 0;
			return;
		}
		this.#status = 'running';
		this.startHealthCheck();
	}

	stopSidecar(): void {
		this.#epoch++;
		this.stopHealthCheck();
		this.#status = 'stopped';
		this.#port = 0;
		this.#engineStatus = null;
	}

	// Probes carry whatever token the client holds; at the first start that is none.
	async tryDirectConnect(firstPort: number = DEFAULT_FIRST_PORT): Promise<void> {
		const epoch = this.#epoch;
		const asked = new Set<number>();
		for (const port of [firstPort, ...LEGACY_PORTS]) {
			if (asked.has(port)) continue;
			asked.add(port);
			this.#usePort(port);
			const answer = await this.#client.health();
			if (epoch !== this.#epoch) return;
			if (answer.success) {
				this.#status = 'running';
				this.startHealthCheck();
				return;
			}
		}
		this.#status = 'stopped';
		this.#port = 0;
		this.#errorMessage = NO_DAEMON_TEXT;
	}

	startHealthCheck(intervalMs: number = HEALTH_INTERVAL_MS): void {
		this.stopHealthCheck();
		void this.checkHealth();
		this.#timer = setInterval(() => void this.checkHealth(), intervalMs);
	}

	stopHealthCheck(): void {
		if (this.#timer !== null) clearInterval(this.#timer);
		this.#timer = null;
	}

	// Checks overlap when the engine is slow; whichever settles last has the say.
	async checkHealth(): Promise<void> {
		if (this.#port === 0) return;
		const epoch = this.#epoch;
		const health = await this.#client.health();
		if (epoch !== this.#epoch) return;

		if (!health.success) {
			if (this.#status === 'running') {
				this.#status = 'error';
				this.#errorMessage = typeof health.error === 'string' && health.error ? health.error : HEALTH_FAILED_TEXT;
			}
			return;
		}
		if (this.#status !== 'running') {
			this.#status = 'running';
			this.#errorMessage = null;
		}
		const status = await this.#client.status();
		if (epoch !== this.#epoch) return;
		// A status that is no record (a text, a list) is no status: the last one stays.
		if (status.success && isRecord(status.data)) this.#engineStatus = status.data;
	}

	#usePort(port: number): void {
		this.#port = port;
		this.#client.setPort(port);
	}
}

export const engineConnection = new EngineConnection();
