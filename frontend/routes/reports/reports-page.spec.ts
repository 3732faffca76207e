import { describe, expect, it } from 'vitest';
import type { EngineAnswer } from '$lib/engine/client';
import { ReportsPage, type ReportsClient } from './reports-page.svelte';

const NOW = new Date('2025-06-30T15:05:00.000Z');
const FAILED: EngineAnswer = { success: false, error: 'Unknown action', code: 'INVALID_ARGUMENT' };

type Request = { op: string; args: unknown[] };

/** An engine whose answers the test releases one request at a time. */
function pendingEngine() {
	const requests: Request[] = [];
	const waiting: ((answer: EngineAnswer) => void)[] = [];
	const pending = (op: string) => (...args: unknown[]) => {
		requests.push({ op, args });
		return new Promise<EngineAnswer>((resolve) => waiting.push(resolve));
	};
	const client = {
		enterprise: pending('enterprise'),
		status: pending('status'),
		receipt: pending('receipt')
	} as unknown as ReportsClient;
	const answer = async (value: EngineAnswer) => {
		waiting[requests.length - 1](value);
		for (let i = 0; i < 4; i++) await Promise.resolve();
	};
	return { client, requests, answer };
}

const saved: { name: string; type: string; text: string }[] = [];
const save = (name: string, type: string, text: string) => void saved.push({ name, type, text });

describe('generating a report', () => {
	it("takes the engine's report unchanged and asks for nothing else", async () => {
		const engine = pendingEngine();
		const page = new ReportsPage(engine.client, save, () => NOW);
		page.framework = 'gdpr';
		page.period = 90;
		const generating = page.generate(true);
		expect([page.generating, page.report]).toEqual([true, null]);
		const report = { framework: 'gdpr', period_days: 90, summary: {}, controls: [{ id: 'x' }] };
		await engine.answer({ success: true, data: report });
		await generating;
		expect(engine.requests).toEqual([{ op: 'enterprise', args: ['compliance_report', { framework: 'gdpr', days: 90 }] }]);
		expect(page.report).toBe(report);
		expect([page.generating, page.error]).toEqual([false, '']);
	});

	it('after a failed report asks for status, then receipts, and builds with the selections as they stand then', async () => {
		const engine = pendingEngine();
		const page = new ReportsPage(engine.client, save, () => NOW);
		const generating = page.generate(true);
		await engine.answer(FAILED);
		expect(engine.requests.map((r) => r.op)).toEqual(['enterprise', 'status']);
		page.framework = 'sox';
		await engine.answer({ success: true, data: { memory: { working: 3, episodic: 5, semantic: 2 }, audit: { chain_length: 40, chain_valid: true } } });
		expect(engine.requests.map((r) => r.op)).toEqual(['enterprise', 'status', 'receipt']);
		expect(engine.requests[2].args).toEqual([]);
		page.period = 7;
		await engine.answer({ success: true, data: { receipts: [{}, {}] } });
		await generating;
		expect(page.report).toEqual({
			framework: 'sox',
			period_days: 7,
			generated_at: '2025-06-30T15:05:00.000Z',
			summary: { total_memories: 10, chain_length: 40, chain_valid: true, encryption: 'AES-256-GCM', pii_detection: true, total_receipts: 2 }
		});
		expect(page.error).toBe('');
	});

	it.each([
		['a failed status', { success: false, error: 'Sidecar connection failed' }],
		['a status without data', { success: true }]
	])('%s after a failed report shows "Failed to generate report"; receipts are asked for all the same', async (_name, status) => {
		const engine = pendingEngine();
		const page = new ReportsPage(engine.client, save, () => NOW);
		const generating = page.generate(true);
		await engine.answer(FAILED);
		await engine.answer(status as EngineAnswer);
		await engine.answer({ success: true, data: { receipts: [] } });
		await generating;
		expect(engine.requests.map((r) => r.op)).toEqual(['enterprise', 'status', 'receipt']);
		expect([page.report, page.error, page.generating]).toEqual([null, 'Failed to generate report', false]);
	});

	it('a new generation drops the shown report and the error at once', async () => {
		const engine = pendingEngine();
		const page = new ReportsPage(engine.client, save, () => NOW);
		page.report = { framework: 'general' };
		page.error = 'Failed to generate report';
		void page.generate(true);
		expect([page.report, page.error, page.generating]).toEqual([null, '', true]);
	});

	it('does nothing while the engine is not running, or while a generation runs', async () => {
		const engine = pendingEngine();
		const page = new ReportsPage(engine.client, save, () => NOW);
		page.report = { kept: true };
		await page.generate(false);
		expect(engine.requests).toEqual([]);
		expect(page.report).toEqual({ kept: true });
		void page.generate(true);
		void page.generate(true);
		expect(engine.requests.length).toBe(1);
	});

	it('answers after the page was left change nothing and ask for nothing more', async () => {
		const engine = pendingEngine();
		const page = new ReportsPage(engine.client, save, () => NOW);
		void page.generate(true);
		page.dispose();
		await engine.answer(FAILED);
		expect(engine.requests.map((r) => r.op)).toEqual(['enterprise']);
		expect([page.report, page.error]).toEqual([null, '']);
	});
});

describe('exporting', () => {
	it('names the file after the current selection and the UTC date, and hands over the report as it stands', () => {
		saved.length = 0;
		const engine = pendingEngine();
		const page = new ReportsPage(engine.client, save, () => NOW);
		page.exportJson();
		expect(saved).toEqual([]);
		page.report = { framework: 'general', period_days: 30, summary: { chain_length: 1 }, extra: 'kept' };
		page.framework = 'sox';
		page.exportJson();
		expect(saved).toEqual([
			{
				name: 'korvane-report-sox-2025-06-30.json',
				type: 'application/json',
				text: '{\n  "framework": "general",\n  "period_days": 30,\n  "summary": {\n    "chain_length": 1\n  },\n  "extra": "kept"\n}'
			}
		]);
	});
});
