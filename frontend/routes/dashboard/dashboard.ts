// What the dashboard shows, computed from the engine connection's values and
// the page's own few figures. Pure, so a table can check every rule.
import type { MemoryCounts } from '$lib/engine/derive';
import { formatBytes, formatCount } from '$lib/format';
import { isRecord, lengthOf, numberOf, textOf } from '$lib/peer-data';

export const RECENT_RECEIPTS = 5;
export const ENCRYPTION_TEXT = 'AES-256-GCM';

/** The figures the dashboard keeps from the last engine status it saw. */
export interface StatusFigures {
	projects: number;
	dbSizeKb: number;
	decayed: number;
}

export const NO_FIGURES: StatusFigures = { projects: 0, dbSizeKb: 0, decayed: 0 };

// A missing or misshapen member counts as 0.
export function statusFigures(status: unknown): StatusFigures {
	if (!isRecord(status)) return NO_FIGURES;
	return {
		projects: lengthOf(status.all_projects),
		dbSizeKb: isRecord(status.project) ? numberOf(status.project.db_size_kb) : 0,
		decayed: isRecord(status.memory) ? numberOf(status.memory.decayed) : 0
	};
}

export type StatIcon = 'brain' | 'link' | 'folder';
export type StatColor = 'korvane-blue-400' | 'korvane-green-400' | 'korvane-red-400' | 'korvane-purple-500';

export interface StatCard {
	label: string;
	value: string;
	detail: string;
	icon: StatIcon;
	color: StatColor;
}

/** The database size in KiB as the page reads it. */
export const databaseText = (dbSizeKb: number): string => formatBytes(dbSizeKb * 1024);

export function statCards(counts: MemoryCounts, chainLength: number, chainValid: boolean, figures: StatusFigures): StatCard[] {
	return [
		{
			label: 'Total Memories',
			value: formatCount(counts.total),
			detail: `W:${counts.working} E:${counts.episodic} S:${counts.semantic}`,
			icon: 'brain',
			color: 'korvane-blue-400'
		},
		{
			label: 'Chain Length',
			value: formatCount(chainLength),
			detail: chainValid ? 'Chain Valid' : 'Chain Broken',
			icon: 'link',
			color: chainValid ? 'korvane-green-400' : 'korvane-red-400'
		},
		{
			label: 'Projects',
			value: figures.projects > 0 ? String(figures.projects) : '—',
			detail: figures.dbSizeKb > 0 ? `DB: ${databaseText(figures.dbSizeKb)}` : 'Local',
			icon: 'folder',
			color: 'korvane-purple-500'
		}
	];
}

export interface DistributionBar {
	name: string;
	count: number;
	/** Width of the fill as a percentage of the track, unrounded. */
	percent: number;
	tone: 'working' | 'episodic' | 'semantic' | 'decayed';
}

/** A count's share of the divisor; more than the whole is cut off at the full track. */
export function fillPercent(count: number, divisor: number): number {
	return Math.min(100, Math.max(0, (count / divisor) * 100));
}

export function distributionBars(counts: MemoryCounts, decayed: number): DistributionBar[] {
	const divisor = counts.total || 1;
	const bars: DistributionBar[] = [
		{ name: 'Working', count: counts.working, percent: fillPercent(counts.working, divisor), tone: 'working' },
		{ name: 'Episodic', count: counts.episodic, percent: fillPercent(counts.episodic, divisor), tone: 'episodic' },
		{ name: 'Semantic', count: counts.semantic, percent: fillPercent(counts.semantic, divisor), tone: 'semantic' }
	];
	if (decayed > 0) bars.push({ name: 'Decayed', count: decayed, percent: fillPercent(decayed, divisor), tone: 'decayed' });
	return bars;
}

const EMOJI: Record<string, string> = {
	store: '💾',
	query: '🔍',
	annihilate: '💥',
	promote: '\u2B06',
	arbitrate: '\u2696'
};
const OTHER_EMOJI = '📄';

export function receiptEmoji(type: string): string {
	return Object.hasOwn(EMOJI, type) ? EMOJI[type] : OTHER_EMOJI;
}

export interface ActivityRow {
	type: string;
	emoji: string;
	/** The two counts, each empty where the receipt has none. */
	created: string;
	accessed: string;
	createdAt: string;
}

const countText = (value: unknown): string => (typeof value === 'number' && Number.isFinite(value) ? String(value) : '');

export function activityRow(receipt: Record<string, unknown>): ActivityRow {
	const type = textOf(receipt.receipt_type) || textOf(receipt.type);
	return {
		type,
		emoji: receiptEmoji(type),
		created: countText(receipt.memories_created),
		accessed: countText(receipt.memories_accessed),
		createdAt: textOf(receipt.created_at)
	};
}
