// The agents page's rules: how a product looks, how old a heartbeat reads, how
// many agents are online, and which recall items a result shows.
import { formatPercent } from '$lib/format';
import { isRecord, numberOf, recordsOf, recordsPartOf, textOf, type ListPart, type PeerRecord } from '$lib/peer-data';
import { SIDECAR_ERROR, SIDECAR_OFFLINE, type EngineAnswer } from '$lib/engine/client';

export type ProductIcon = 'code' | 'monitor' | 'globe';

export interface ProductLook {
	label: string;
	text: string;
	/** Classes of the product's agent cards. */
	card: string;
	/** Classes of the product's badge on a recall result. */
	badge: string;
	icon: ProductIcon;
	/** Colour of the peer icon. */
	iconColour: string;
}

const LOOKS: Record<string, ProductLook> = {
	vscode: {
		label: 'VS Code Extension',
		text: 'text-blue-400',
		card: 'bg-blue-500/10 border-blue-500/20',
		badge: 'bg-blue-500/10 border-blue-500/20',
		icon: 'code',
		iconColour: 'text-blue-400'
	},
	desktop: {
		label: 'Desktop App',
		text: 'text-purple-400',
		card: 'bg-purple-500/10 border-purple-500/20',
		badge: 'bg-purple-500/10 border-purple-500/20',
		icon: 'monitor',
		iconColour: 'text-purple-400'
	},
	browser: {
		label: 'Browser Extension',
		text: 'text-amber-400',
		card: 'bg-amber-500/10 border-amber-500/20',
		badge: 'bg-amber-500/10 border-amber-500/20',
		icon: 'globe',
		iconColour: 'text-amber-400'
	}
};

/** A product outside the table goes by its own name in the default look. */
export function productLook(product: string): ProductLook {
	if (Object.hasOwn(LOOKS, product)) return LOOKS[product];
	return {
		label: product,
		text: 'text-slate-400',
		card: 'border-slate-700',
		badge: 'bg-slate-700',
		icon: 'monitor',
		iconColour: 'text-purple-400'
	};
}

/** The engine client's own failures: no port, no answer, or no JSON. The engine's refusals are not among them. */
export function isClientFailure(answer: EngineAnswer<unknown>): boolean {
	return answer.success !== true && (answer.code === SIDECAR_OFFLINE || answer.code === SIDECAR_ERROR);
}

/** A text or a number from the engine as it is shown; anything else shows nothing. */
export function shown(value: unknown): string {
	if (typeof value === 'string') return value;
	if (typeof value === 'number' && Number.isFinite(value)) return String(value);
	return '';
}

/**
 * "59s ago", "1m ago", "2h ago"; hours are the largest unit. A heartbeat a
 * little in the future (the peer's clock runs ahead) reads "0s ago"; an
 * unreadable one reads nothing.
 */
export function heartbeatAge(lastHeartbeat: unknown, now: number): string {
	if (typeof lastHeartbeat !== 'string' && typeof lastHeartbeat !== 'number') return '';
	const at = new Date(lastHeartbeat).getTime();
	if (Number.isNaN(at)) return '';
	const seconds = Math.max(0, Math.floor((now - at) / 1000));
	if (seconds < 60) return `${seconds}s ago`;
	if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
	return `${Math.floor(seconds / 3600)}h ago`;
}

const agentsWord = (n: number) => (n > 1 ? 'agents' : 'agent');

/** "3 agents online": the peers, and this agent when its record is known. */
export function agentsOnlineText(peers: number, thisAgentKnown: boolean): string {
	const n = peers + (thisAgentKnown ? 1 : 0);
	return `${n} ${agentsWord(n)} online`;
}

/** "12 memories found across 2 agents" */
export function foundText(total: number, results: number): string {
	return `${total} memories found across ${results} ${agentsWord(results)}`;
}

export interface PeerView {
	key: string;
	agentId: string;
	product: string;
	port: string;
	version: string;
	project: string;
	age: string;
}

/**
 * The peers drawn, the first of a list too long to draw whole, and how many
 * there are in all; the ages are taken at `now` and do not tick until the next load.
 */
export function readPeers(list: unknown, now: number): ListPart<PeerView> {
	const seen = new Map<string, number>();
	const { rows, total } = recordsPartOf(list);
	const peers = rows.map((peer) => {
		const agentId = shown(peer.agent_id);
		const repeats = seen.get(agentId) ?? 0;
		seen.set(agentId, repeats + 1);
		return {
			key: repeats === 0 ? agentId : `${agentId}#${repeats}`,
			agentId,
			product: textOf(peer.product_type),
			port: shown(peer.port),
			version: shown(peer.version),
			project: textOf(peer.project_name),
			age: heartbeatAge(peer.last_heartbeat, now)
		};
	});
	return { rows: peers, total };
}

export interface AgentView {
	agentId: string;
	product: string;
	port: string;
	version: string;
	capabilities: number;
}

export function readAgent(record: PeerRecord): AgentView {
	return {
		agentId: shown(record.agent_id),
		product: textOf(record.product_type),
		port: shown(record.port),
		version: shown(record.version),
		capabilities: Array.isArray(record.capabilities) ? record.capabilities.length : 0
	};
}

export const MAX_SHOWN_ITEMS = 5;

export interface RecallItemView {
	text: string;
	tier: string;
	/** "87% relevant", or empty without a relevance. */
	relevance: string;
}

export interface RecallResultView {
	product: string;
	total: number;
	items: RecallItemView[];
}

function readItem(item: PeerRecord): RecallItemView {
	const percent = formatPercent(item.relevance, 0);
	return {
		text: textOf(item.content) || textOf(item.pattern_description) || '(encrypted)',
		tier: textOf(item.tier) || 'episodic',
		relevance: percent === null ? '' : `${percent} relevant`
	};
}

/**
 * Each answering agent's episodic items, then its semantic ones: the first five
 * of them; the results drawn, and how many agents answered in all.
 */
export function readResults(list: unknown): ListPart<RecallResultView> {
	const { rows, total } = recordsPartOf(list);
	const results = rows.map((result) => {
		const items = [...recordsOf(result.episodic, MAX_SHOWN_ITEMS), ...recordsOf(result.semantic, MAX_SHOWN_ITEMS)].slice(0, MAX_SHOWN_ITEMS);
		return { product: textOf(result.source_product), total: numberOf(result.total_results), items: items.map(readItem) };
	});
	return { rows: results, total };
}

export interface RecallView {
	results: RecallResultView[];
	/** The agents that answered, drawn or not. */
	agents: number;
	found: number;
}

export function readRecall(data: unknown): RecallView {
	if (!isRecord(data)) return { results: [], agents: 0, found: 0 };
	const { rows, total } = readResults(data.results);
	return { results: rows, agents: total, found: numberOf(data.total_memories_found) };
}
