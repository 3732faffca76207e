import { describe, expect, it } from 'vitest';
import { headingWord, localReport, reportFileName, reportText, reportView } from './report';

const NOW = new Date('2025-06-30T15:05:00.123Z');
const receiptsOf = (n: number) => ({ success: true, data: { receipts: Array.from({ length: n }, (_, i) => ({ id: i })) } });

describe('headingWord', () => {
	it.each([
		['general', 'General'],
		['gdpr', 'GDPR'],
		['hipaa', 'HIPAA'],
		['sox', 'SOX'],
		['eu_ai_act', 'EU_AI_ACT']
	])('%s reads %s', (framework, word) => {
		expect(headingWord(framework)).toBe(word);
	});
});

describe('localReport', () => {
	it('builds the report from status and receipts, members in the order of the file', () => {
		const status = {
			memory: { working: 3, episodic: 5, semantic: 2 },
			audit: { chain_length: 40, chain_valid: true }
		};
		const report = localReport('hipaa', 90, status, receiptsOf(12), NOW);
		expect(reportText(report)).toBe(
			[
				'{',
				'  "framework": "hipaa",',
				'  "period_days": 90,',
				'  "generated_at": "2025-06-30T15:05:00.123Z",',
				'  "summary": {',
				'    "total_memories": 10,',
				'    "chain_length": 40,',
				'    "chain_valid": true,',
				'    "encryption": "AES-256-GCM",',
				'    "pii_detection": true,',
				'    "total_receipts": 12',
				'  }',
				'}'
			].join('\n')
		);
	});

	it.each([
		['no audit', { memory: { working: 1 } }, receiptsOf(2), { total_memories: 1, chain_length: 0, chain_valid: false, total_receipts: 2 }],
		[
			'counts only under memory_counts',
			{ memory_counts: { working: 4, episodic: 4, semantic: 4 }, audit: { chain_length: 7, chain_valid: 'yes' } },
			receiptsOf(0),
			{ total_memories: 0, chain_length: 7, chain_valid: false, total_receipts: 0 }
		],
		[
			'a failed receipt answer',
			{ memory: { episodic: 2, semantic: null }, encryption: { mode: 'XChaCha20-Poly1305' } },
			{ success: false, error: 'Sidecar connection failed' },
			{ total_memories: 2, encryption: 'XChaCha20-Poly1305', total_receipts: 0 }
		],
		['receipts that are no list', {}, { success: true, data: { receipts: 'many' } }, { total_memories: 0, total_receipts: 0 }]
	])('%s', (_name, status, receipts, summary) => {
		expect(localReport('general', 30, status, receipts, NOW).summary).toMatchObject({ pii_detection: true, ...summary });
	});
});

describe('reportView', () => {
	it('reads the tiles of an engine report, with K and M suffixes', () => {
		const view = reportView(
			{ generated_at: '2025-03-07T21:05:00Z', summary: { total_memories: 2_500_000, chain_length: 1500, chain_valid: true, encryption: 'AES-256-GCM' } },
			NOW
		);
		expect(view).toEqual({
			generatedAt: '2025-03-07T21:05:00Z',
			totalMemories: '2.5M',
			auditReceipts: '1.5K',
			chainValid: true,
			encryption: 'AES-256-GCM'
		});
	});

	it.each([
		['no summary', {}],
		['a summary of the wrong shape', { summary: [1, 2], generated_at: 5 }],
		['no record at all', 'report']
	])('%s shows zeros, "Broken", the default encryption and the current time', (_name, report) => {
		expect(reportView(report, NOW)).toEqual({
			generatedAt: NOW,
			totalMemories: '0',
			auditReceipts: '0',
			chainValid: false,
			encryption: 'AES-256-GCM'
		});
	});
});

describe('the exported file', () => {
	it.each([
		// 00:05 on July 1st in Tokyo is still June 30th in UTC.
		['gdpr', '2025-06-30T15:05:00Z', 'korvane-report-gdpr-2025-06-30.json'],
		['eu_ai_act', '2025-12-31T23:59:59.999Z', 'korvane-report-eu_ai_act-2025-12-31.json'],
		['general', '2026-01-01T00:00:00Z', 'korvane-report-general-2026-01-01.json']
	])('%s at %s is named %s', (framework, at, name) => {
		expect(reportFileName(framework, new Date(at))).toBe(name);
	});
});
