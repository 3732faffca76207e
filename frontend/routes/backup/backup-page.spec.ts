import { describe, expect, it } from 'vitest';
import type { EngineAnswer } from '$lib/engine/client';
import { BackupPage, rowsOf, type BackupClient } from './backup-page.svelte';

type Call = { action: string; filename?: string };

/** An engine whose answers the test hands out one by one, in any order. */
function pendingEngine() {
	const calls: Call[] = [];
	const waiting: ((answer: EngineAnswer) => void)[] = [];
	const client: BackupClient = {
		backup: ((action: string, filename?: string) => {
			calls.push(filename === undefined ? { action } : { action, filename });
			return new Promise<EngineAnswer>((resolve) => waiting.push(resolve));
		}) as BackupClient['backup']
	};
	const answer = async (index: number, value: EngineAnswer) => {
		waiting[index](value);
		await Promise.resolve();
		await Promise.resolve();
	};
	return { client, calls, answer };
}

/** An engine that answers every action at once with the given answers. */
function answeringEngine(answers: Record<string, EngineAnswer>) {
	const calls: Call[] = [];
	const client: BackupClient = {
		backup: (async (action: string, filename?: string) => {
			calls.push(filename === undefined ? { action } : { action, filename });
			return answers[action];
		}) as BackupClient['backup']
	};
	return { client, calls };
}

const entry = (filename: string, kb = 4) => ({
	filename,
	created_at: '2025-03-07T21:05:00Z',
	original_size_kb: kb,
	encrypted_size_kb: kb + 1
});
const listed = (...names: string[]): EngineAnswer => ({ success: true, data: { backups: names.map((n) => entry(n)) } });
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const always = () => true;

describe('rowsOf', () => {
	it.each([
		['no backups member', {}, []],
		['backups not a list', { backups: 'x' }, []],
		['data not a record', [entry('a')], []]
	])('%s gives no rows', (_name, data, rows) => {
		expect(rowsOf(data)).toEqual(rows);
	});

	it('keeps the engine order, reads sizes as KiB and skips entries that are not records', () => {
		const rows = rowsOf({ backups: [entry('b.enc', 1.5), null, 'x', entry('a.enc', 2048), { filename: 7 }] });
		expect(rows).toEqual([
			{ filename: 'b.enc', createdAt: '2025-03-07T21:05:00Z', originalBytes: 1536, encryptedBytes: 2560 },
			{ filename: 'a.enc', createdAt: '2025-03-07T21:05:00Z', originalBytes: 2048 * 1024, encryptedBytes: 2049 * 1024 },
			{ filename: '', createdAt: '', originalBytes: 0, encryptedBytes: 0 }
		]);
	});
});

describe('loading the list', () => {
	it('loads when the engine turns running, and only then', async () => {
		const { client, calls } = answeringEngine({ list: listed('a') });
		const page = new BackupPage(client, always);
		for (const running of [false, true, true, true, false, false, true]) page.runningChanged(running);
		expect(calls).toEqual([{ action: 'list' }, { action: 'list' }]);
		await flush();
		expect(page.rows.map((r) => r.filename)).toEqual(['a']);
	});

	it('a failed answer, or one without data, keeps the rows; a success without backups empties them', async () => {
		const engine = pendingEngine();
		const page = new BackupPage(engine.client, always);
		void page.loadList();
		expect(page.loading).toBe(true);
		await engine.answer(0, listed('a', 'b'));
		expect(page.loading).toBe(false);

		for (const [index, failure] of [
			{ success: false, error: 'Sidecar connection failed', code: 'SIDECAR_ERROR' },
			{ success: true }
		].entries()) {
			void page.loadList();
			await engine.answer(index + 1, failure as EngineAnswer);
			expect(page.rows.map((r) => r.filename)).toEqual(['a', 'b']);
			expect([page.loading, page.success, page.error]).toEqual([false, '', '']);
		}

		void page.loadList();
		await engine.answer(3, { success: true, data: {} });
		expect(page.rows).toEqual([]);
	});
});

describe('creating a backup', () => {
	it('empties both notices, then on success shows the notice and starts a list load it does not wait for', async () => {
		const engine = pendingEngine();
		const page = new BackupPage(engine.client, always);
		page.error = 'old failure';
		const creating = page.create();
		expect([page.creating, page.error, page.success]).toEqual([true, '', '']);
		await engine.answer(0, { success: true, data: { filename: 'new.enc' } });
		await creating;
		expect(engine.calls).toEqual([{ action: 'create' }, { action: 'list' }]);
		// "Creating..." is over while the list is still on its way.
		expect([page.creating, page.loading, page.success]).toEqual([false, true, 'Backup created successfully']);
		await engine.answer(1, listed('new.enc'));
		expect(page.rows.map((r) => r.filename)).toEqual(['new.enc']);
		expect(page.success).toBe('Backup created successfully');
	});

	it.each([
		['the engine text', { success: false, error: 'Disk full', code: 'IO' }, 'Disk full'],
		['the fixed text when there is none', { success: false }, 'Backup creation failed'],
		['the fixed text for an empty one', { success: false, error: '' }, 'Backup creation failed']
	])('a failure shows %s and loads nothing', async (_name, answer, shown) => {
		const { client, calls } = answeringEngine({ create: answer as EngineAnswer });
		const page = new BackupPage(client, always);
		page.success = 'earlier success';
		await page.create();
		expect([page.error, page.success, page.creating]).toEqual([shown, '', false]);
		expect(calls).toEqual([{ action: 'create' }]);
	});
});

describe('restoring a backup', () => {
	it('asks first; Cancel sends nothing and leaves the notices as they were', async () => {
		const asked: string[] = [];
		const { client, calls } = answeringEngine({ restore: { success: true } });
		const page = new BackupPage(client, (question) => {
			asked.push(question);
			return false;
		});
		page.success = 'Backup created successfully';
		page.error = 'earlier';
		await page.restore('backup-2025.enc');
		expect(asked).toEqual(['Restore from backup-2025.enc? This will replace current data.']);
		expect(calls).toEqual([]);
		expect([page.success, page.error, page.restoring]).toEqual(['Backup created successfully', 'earlier', null]);
	});

	it('OK sends the file name, marks the row while it runs, shows the notice and does not reload the list', async () => {
		const engine = pendingEngine();
		const page = new BackupPage(engine.client, always);
		page.error = 'earlier';
		const restoring = page.restore('b.enc');
		expect([page.restoring, page.error]).toEqual(['b.enc', '']);
		await engine.answer(0, { success: true, data: { restored_memories: 3 } });
		await restoring;
		expect(engine.calls).toEqual([{ action: 'restore', filename: 'b.enc' }]);
		expect([page.restoring, page.success, page.error]).toEqual([null, 'Restored from b.enc', '']);
	});

	it.each([
		['the engine text', { success: false, error: 'Sidecar not running', code: 'SIDECAR_OFFLINE' }, 'Sidecar not running'],
		['the fixed text when there is none', { success: false }, 'Restore failed']
	])('a failure shows %s', async (_name, answer, shown) => {
		const { client } = answeringEngine({ restore: answer as EngineAnswer });
		const page = new BackupPage(client, always);
		await page.restore('a.enc');
		expect([page.error, page.success, page.restoring]).toEqual([shown, '', null]);
	});

	it('keeps one mark: a second restore takes it over and the first to finish clears it', async () => {
		const engine = pendingEngine();
		const page = new BackupPage(engine.client, always);
		void page.restore('a.enc');
		void page.restore('b.enc');
		expect(page.restoring).toBe('b.enc');
		await engine.answer(0, { success: true });
		expect([page.restoring, page.success]).toEqual([null, 'Restored from a.enc']);
		await engine.answer(1, { success: false, error: 'Corrupt backup' });
		expect([page.restoring, page.error]).toEqual([null, 'Corrupt backup']);
	});
});

describe('leaving the page', () => {
	it('answers that come afterwards change nothing, and a late create starts no list load', async () => {
		const engine = pendingEngine();
		const page = new BackupPage(engine.client, always);
		void page.loadList();
		void page.create();
		void page.restore('a.enc');
		page.dispose();
		await engine.answer(0, listed('x'));
		await engine.answer(1, { success: true });
		await engine.answer(2, { success: false, error: 'late' });
		expect(engine.calls.map((c) => c.action)).toEqual(['list', 'create', 'restore']);
		expect([page.rows, page.success, page.error]).toEqual([[], '', '']);
	});
});
