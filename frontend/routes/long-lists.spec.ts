// Lists longer than a page draws: every count and total comes from the whole
// list, and the line under the list says how many of how many are drawn.
import { describe, expect, it } from 'vitest';
import { MAX_SHOWN_ROWS, shownPartText } from '$lib/peer-data';
import { agentsOnlineText, foundText, readPeers, readRecall } from './agents/agents';
import { rowsOf } from './backup/backup-page.svelte';
import { deviceRowsOf, shownDevices } from './profile/devices';

const NOW = Date.parse('2025-03-07T21:05:00Z');
const many = <T>(n: number, make: (i: number) => T): T[] => Array.from({ length: n }, (_, i) => make(i));

interface Reading {
	/** The figures the page shows for the list, from the whole of it. */
	counts: string[];
	shown: number;
	total: number;
	noun: string;
}

// Each page's list of `n` entries, read as the page reads it.
const pages: [string, (n: number) => Reading][] = [
	[
		'backups',
		(n) => {
			const rows = rowsOf({ backups: many(n, (i) => ({ filename: `bk-${String(i).padStart(4, '0')}`, original_size_kb: 1, encrypted_size_kb: 1, created_at: '2025-03-07T21:05:00Z' })) });
			return { counts: [String(rows.length)], shown: Math.min(rows.length, MAX_SHOWN_ROWS), total: rows.length, noun: 'backups' };
		}
	],
	[
		'peers',
		(n) => {
			const { rows, total } = readPeers(many(n, (i) => ({ agent_id: `agent-${i}`, product_type: 'vscode', port: 19800 + i, version: '1', last_heartbeat: '2025-03-07T21:04:00Z' })), NOW);
			return { counts: [agentsOnlineText(total, false)], shown: rows.length, total, noun: 'peers' };
		}
	],
	[
		'cross-agent recall results',
		(n) => {
			const { results, agents, found } = readRecall({ results: many(n, () => ({ source_product: 'browser', total_results: 2, episodic: [{ content: 'x' }] })), total_memories_found: 2 * n });
			return { counts: [foundText(found, agents)], shown: results.length, total: agents, noun: 'answering agents' };
		}
	],
	[
		'devices',
		(n) => {
			const rows = deviceRowsOf({ success: true, data: many(n, (i) => ({ id: `d${i}`, device_name: `Device ${i}`, platform: 'linux' })) })!;
			return { counts: [String(rows.length)], shown: shownDevices(rows).length, total: rows.length, noun: 'devices' };
		}
	]
];

const expectedCounts: Record<string, (n: number) => string[]> = {
	backups: (n) => [String(n)],
	peers: (n) => [`${n} ${n > 1 ? 'agents' : 'agent'} online`],
	'cross-agent recall results': (n) => [`${2 * n} memories found across ${n} ${n > 1 ? 'agents' : 'agent'}`],
	devices: (n) => [String(n)]
};

describe.each(pages)('a list of %s', (name, read) => {
	it.each([
		[600, 'Showing 500 of 600'],
		[20_000, 'Showing 500 of 20000'],
		[501, 'Showing 500 of 501'],
		[500, ''],
		[3, '']
	])('of %i entries: counts over all of them, and the line %j', (n, line) => {
		const reading = read(n);
		expect(reading.counts).toEqual(expectedCounts[name](n));
		expect(reading.total).toBe(n);
		expect(reading.shown).toBe(Math.min(n, MAX_SHOWN_ROWS));
		expect(shownPartText(reading.shown, reading.total, reading.noun)).toBe(line && `${line} ${reading.noun}`);
	});
});
