// The page's only line to the local memory engine. Every operation resolves to
// the engine's answer envelope, or to one of two failure answers of our own;
// nothing here throws and the HTTP status is never consulted.

import { envelopeOf, nestsDeeperThan } from '$lib/peer-data';

export interface EngineAnswer<T = unknown> {
	success: boolean;
	data?: T;
	error?: string;
	code?: string;
}

export type MemoryTier = 'working' | 'episodic' | 'semantic';

export interface TierCounts {
	working?: number | null;
	episodic?: number | null;
	semantic?: number | null;
}

export interface EngineStatusRecord {
	memory?: (TierCounts & { decayed?: number | null; [member: string]: unknown }) | null;
	memory_counts?: TierCounts | null;
	audit?: { chain_length?: number | null; chain_valid?: boolean | null; [member: string]: unknown } | null;
	chain_length?: number | null;
	chain_valid?: boolean | null;
	all_projects?: unknown[] | null;
	project?: { db_size_kb?: number | null; cwd?: string | null; [member: string]: unknown } | null;
	encryption?: { mode?: string | null; [member: string]: unknown } | null;
	version?: string | null;
	engine_version?: string | null;
	[member: string]: unknown;
}

export interface MemoryItem {
	id: string;
	content: string;
	tier: MemoryTier | string;
	topic_tags?: string[];
	relevance?: number | null;
	similarity?: number | null;
	confidence_score?: number | null;
	decay_rate?: number | null;
	access_count?: number | null;
	created_at: string;
	[member: string]: unknown;
}

export interface RecallResult {
	working?: MemoryItem[];
	episodic?: MemoryItem[];
	semantic?: MemoryItem[];
	inherited?: MemoryItem[];
	total_results?: number;
	[member: string]: unknown;
}

export interface BrowseResult {
	memories?: MemoryItem[];
	total?: number;
	[member: string]: unknown;
}

export interface AuditReceipt {
	receipt_type?: string;
	type?: string;
	created_at: string;
	merkle_hash: string;
	prev_hash?: string | null;
	query?: string | null;
	metadata?: Record<string, unknown> | null;
	memories_created?: number;
	memories_accessed?: number;
	[member: string]: unknown;
}

export interface ReceiptList {
	receipts?: AuditReceipt[];
	[member: string]: unknown;
}

export interface EngineConfig {
	decay_rate?: number | null;
	working_memory_ttl_hours?: number | null;
	ai_model?: string | null;
	[member: string]: unknown;
}

export interface BackupEntry {
	filename: string;
	original_size_kb: number;
	encrypted_size_kb: number;
	created_at: string;
	[member: string]: unknown;
}

export interface BackupList {
	backups?: BackupEntry[];
	[member: string]: unknown;
}

export interface ComplianceReport {
	framework: string;
	period_days: number;
	generated_at: string;
	summary: {
		total_memories: number;
		chain_length: number;
		chain_valid: boolean;
		encryption: string;
		pii_detection: boolean;
		total_receipts: number;
		[member: string]: unknown;
	};
	[member: string]: unknown;
}

export interface AgentInfo {
	agent_id: string;
	product_type: string;
	port: number;
	version: string;
	capabilities?: unknown[];
	[member: string]: unknown;
}

export interface PeerAgent {
	agent_id: string;
	product_type: string;
	port: number;
	version: string;
	project_name?: string | null;
	last_heartbeat: string;
	[member: string]: unknown;
}

export interface CrossAgentItem {
	content?: string | null;
	pattern_description?: string | null;
	tier?: string | null;
	relevance?: number | null;
	[member: string]: unknown;
}

export interface CrossAgentResult {
	source_product: string;
	total_results: number;
	episodic?: CrossAgentItem[];
	semantic?: CrossAgentItem[];
	[member: string]: unknown;
}

export interface CrossAgentRecall {
	results?: CrossAgentResult[];
	total_memories_found?: number;
	[member: string]: unknown;
}

// How long the engine may keep us waiting: for the first sign of an answer
// (its headers), and then between two pieces of its body. An answer that keeps
// arriving is read to its end, however long it is; one that stops is given up.
// The health monitor's two requests get this much for the whole exchange, body
// included, so that a hung engine never holds a check past the next one (10 s
// apart), nor stalls a probe run for long on one port.
export const ENGINE_REQUEST_TIMEOUT_MS = 8_000;

// However steadily an answer keeps arriving, the whole exchange ends by then.
export const ENGINE_EXCHANGE_TIMEOUT_MS = 120_000;

// Making a backup, restoring one and building a compliance report are real
// work on the engine's side and may take minutes on a large store. Giving up on
// them early would report a failure while the engine goes on (and invite the
// user to start a restore again), so they get this long to begin answering;
// their body then follows the usual rule.
export const ENGINE_WORK_TIMEOUT_MS = 600_000;

// The operations that get the long wait to begin: backup actions other than "list",
// and the compliance report.
const LONG_BACKUP_ACTIONS = new Set(['create', 'restore']);
const LONG_ENTERPRISE_ACTIONS = new Set(['compliance_report']);

export const SIDECAR_OFFLINE = 'SIDECAR_OFFLINE';
export const SIDECAR_ERROR = 'SIDECAR_ERROR';

type Body = Record<string, unknown>;
type Method = 'GET' | 'POST';

const offline = (): EngineAnswer<never> => ({
	success: false,
	error: 'Sidecar not running',
	code: SIDECAR_OFFLINE
});

const connectionFailed = (): EngineAnswer<never> => ({
	success: false,
	error: 'Sidecar connection failed',
	code: SIDECAR_ERROR
});

// Absent arguments leave their field out; null goes out as null.
function fields(entries: [string, unknown][]): Body {
	const body: Body = {};
	for (const [name, value] of entries) if (value !== undefined) body[name] = value;
	return body;
}

// Absent, null, empty, 0 and false all take the default.
function or<T>(value: T | null | undefined, fallback: T): T {
	return value || fallback;
}

function query(name: string, value: string | null | undefined): string {
	return value ? `?${name}=${encodeURIComponent(value)}` : '';
}

function validPort(port: number): boolean {
	return Number.isInteger(port) && port > 0 && port <= 65535;
}

// Taken at load, so that tests running fake timers do not hold a request.
const realSetTimeout = globalThis.setTimeout;
const realClearTimeout = globalThis.clearTimeout;

interface Limits {
	/** until the answer begins (its headers are in) */
	beginMs: number;
	/** between two pieces of its body */
	gapMs: number;
	/** for the whole exchange */
	wholeMs: number;
}

/**
 * Fetches `url` and reads the whole body as text, within `limits`. A limit
 * that runs out aborts the exchange (which ends the fetch and its body read)
 * and rejects at once, even where a platform would keep reading.
 */
async function fetchText(url: string, init: RequestInit, { beginMs, gapMs, wholeMs }: Limits): Promise<string> {
	const controller = new AbortController();
	let spent: Error | undefined;
	// Rejects the wait in progress, if any.
	let giveUp: ((reason: Error) => void) | undefined;
	const after = (ms: number, why: string) =>
		realSetTimeout(() => {
			spent = new Error(why);
			controller.abort(spent);
			giveUp?.(spent);
		}, ms);
	// Each wait is raced against a limit of its own, dropped when the wait
	// ends: one limit for the whole exchange would keep every piece raced
	// against it alive until the exchange ended.
	const within = async <T>(step: Promise<T>): Promise<T> => {
		const limit = new Promise<never>((_, reject) => {
			giveUp = reject;
			if (spent) reject(spent);
		});
		try {
			return await Promise.race([step, limit]);
		} finally {
			giveUp = undefined;
		}
	};

	const whole = after(wholeMs, 'the exchange took too long');
	let quiet = after(beginMs, 'no answer');
	const heard = () => {
		realClearTimeout(quiet);
		quiet = after(gapMs, 'the answer stalled');
	};
	try {
		const response = await within(fetch(url, { ...init, signal: controller.signal }));
		heard();
		const reader = response.body?.getReader();
		if (!reader) return await within(response.text());
		const decoder = new TextDecoder();
		let text = '';
		for (;;) {
			const { done, value } = await within(reader.read());
			if (done) return text + decoder.decode();
			heard();
			text += decoder.decode(value, { stream: true });
		}
	} finally {
		realClearTimeout(whole);
		realClearTimeout(quiet);
	}
}

export interface EngineClientOptions {
	/** To begin answering, and between two pieces of a body; the whole of a health or status request. */
	timeoutMs?: number;
	/** The whole of every other exchange; long work gets it on top of its wait to begin. */
	exchangeTimeoutMs?: number;
	/** To begin answering, for making and restoring a backup and for the compliance report. */
	workTimeoutMs?: number;
}

export function createEngineClient({
	timeoutMs = ENGINE_REQUEST_TIMEOUT_MS,
	exchangeTimeoutMs = ENGINE_EXCHANGE_TIMEOUT_MS,
	workTimeoutMs = ENGINE_WORK_TIMEOUT_MS
}: EngineClientOptions = {}) {
	let port = 0;
	let token: string | null = null;

	const usual: Limits = { beginMs: timeoutMs, gapMs: timeoutMs, wholeMs: exchangeTimeoutMs };
	const check: Limits = { ...usual, wholeMs: timeoutMs };
	const work: Limits = { ...usual, beginMs: workTimeoutMs, wholeMs: workTimeoutMs + exchangeTimeoutMs };

	async function request<T>(method: Method, path: string, body?: Body, limits = usual): Promise<EngineAnswer<T>> {
		const target = port;
		const bearer = token;
		if (target === 0) return offline();
		if (!validPort(target)) return connectionFailed();
		try {
			const headers: Record<string, string> = { 'Content-Type': 'application/json' };
			if (bearer) headers.Authorization = `Bearer ${bearer}`;
			headers['X-Client-Type'] = 'desktop';
			const init: RequestInit = {
				method,
				headers,
				body: body !== undefined && method !== 'GET' ? JSON.stringify(body) : undefined
			};
			const text = await fetchText(`http://127.0.0.1:${target}${path}`, init, limits);
			// Callers read `success` straight off the answer: a bare JSON value
			// (null, a number, a list) would break them, so it counts as
			// unreadable, and so does an answer nested beyond all reason.
			if (nestsDeeperThan(text)) return connectionFailed();
			const answer = envelopeOf(JSON.parse(text));
			return answer ? (answer as EngineAnswer<T>) : connectionFailed();
		} catch {
			return connectionFailed();
		}
	}

	return {
		get port(): number {
			return port;
		},
		get token(): string | null {
			return token;
		},
		setPort(next: number): void {
			port = next;
		},
		setToken(next: string): void {
			token = next;
		},

		health: () => request('GET', '/health', undefined, check),
		status: () => request<EngineStatusRecord>('GET', '/tools/status', undefined, check),
		remember: (content?: string, topic_tags?: string[] | null, importance?: number | null) =>
			request('POST', '/tools/remember', fields([['content', content], ['topic_tags', topic_tags], ['importance', importance]])),
		recall: (queryText?: string, tiers?: string[] | null, max_results?: number | null, task_context?: string | null) =>
			request<RecallResult>(
				'POST',
				'/tools/recall',
				fields([['query', queryText], ['tiers', tiers], ['max_results', max_results], ['task_context', task_context]])
			),
		receipt: (id?: string | null) => request<ReceiptList>('GET', `/tools/receipt${query('id', id)}`),
		inspect: (body?: Body) => request('POST', '/tools/inspect', body),
		browse: (tier?: string | null, limit?: number | null, offset?: number | null) =>
			request<BrowseResult>('POST', '/tools/browse', {
				tier: or(tier, 'all'),
				limit: or(limit, 50),
				offset: or(offset, 0)
			}),
		annihilate: (project_hash?: string | null, confirm?: boolean | null) =>
			request('POST', '/tools/annihilate', fields([['project_hash', project_hash], ['confirm', confirm]])),
		prime: (context_hint?: string | null, action?: string | null) =>
			request('POST', '/tools/prime', fields([['context_hint', context_hint], ['action', or(action, 'prime')]])),
		// An empty key cannot name a setting, so it reads rather than writes.
		config: (key?: string | null, value?: unknown) =>
			key && value !== undefined
				? request('POST', '/tools/config', { key, value })
				: request<EngineConfig>('GET', `/tools/config${query('key', key)}`),
		backup: (action?: string | null, filename?: string | null) =>
			request<BackupList>(
				'POST',
				'/tools/backup',
				fields([['action', action], ['filename', filename]]),
				typeof action === 'string' && LONG_BACKUP_ACTIONS.has(action) ? work : usual
			),
		enterprise: (action?: string | null, params?: Body | null) =>
			request<ComplianceReport>(
				'POST',
				'/tools/enterprise',
				{ ...fields([['action', action]]), ...params },
				typeof action === 'string' && LONG_ENTERPRISE_ACTIONS.has(action) ? work : usual
			),
		agentInfo: () => request<AgentInfo>('GET', '/agent/info'),
		agentPeers: () => request<PeerAgent[]>('GET', '/agent/peers'),
		crossAgentRecall: (queryText?: string, target_product?: string | null, max_results?: number | null) =>
			request<CrossAgentRecall>(
				'POST',
				'/tools/crossagent',
				fields([
					['action', 'recall'],
					['query', queryText],
					['target_product', or(target_product, 'all')],
					['max_results', or(max_results, 5)]
				])
			),
		crossAgentStatus: () => request('POST', '/tools/crossagent', { action: 'status' }),
		crossAgentPeers: () => request('POST', '/tools/crossagent', { action: 'peers' }),
		inherit: (action?: string | null, params?: Body | null) =>
			request('POST', '/tools/inherit', { ...fields([['action', action]]), ...params })
	};
}

export type EngineClient = ReturnType<typeof createEngineClient>;

export const engineClient: EngineClient = createEngineClient();
