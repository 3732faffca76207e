import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EngineAnswer } from '$lib/engine/client';
import { SAVED_NOTICE_MS, SettingsPage, decayLabel, settingsOf, ttlValue, type ConfigClient } from './settings-page.svelte';

type Call = { key?: string; value?: unknown };

/** The engine's config endpoint, answering each call with the next of `answers`. */
function configEngine(...answers: EngineAnswer[]) {
	const calls: Call[] = [];
	const client: ConfigClient = {
		config: (async (...args: unknown[]) => {
			calls.push(args.length === 0 ? {} : { key: args[0] as string, value: args[1] });
			return answers.shift() ?? { success: false, error: 'no answer left' };
		}) as ConfigClient['config']
	};
	return { client, calls };
}

const tick = async () => {
	for (let i = 0; i < 4; i++) await Promise.resolve();
};
const noTelemetry = () => {};

describe('settingsOf', () => {
	it.each([
		['everything', { ai_model: 'openai', decay_rate: 0.35, working_memory_ttl_hours: 48 }, { model: 'openai', decayRate: 0.35, ttlHours: 48 }],
		['only decay_rate', { decay_rate: 0.25 }, { model: 'claude', decayRate: 0.25, ttlHours: 24 }],
		['nulls', { ai_model: null, decay_rate: null, working_memory_ttl_hours: null }, { model: 'claude', decayRate: 0.1, ttlHours: 24 }],
		['zeros and an empty model, kept', { ai_model: '', decay_rate: 0, working_memory_ttl_hours: 0 }, { model: '', decayRate: 0, ttlHours: 0 }],
		['an unknown model, kept', { ai_model: 'mistral' }, { model: 'mistral', decayRate: 0.1, ttlHours: 24 }],
		['members of the wrong type', { ai_model: 3, decay_rate: '0.5', working_memory_ttl_hours: [] }, { model: 'claude', decayRate: 0.1, ttlHours: 24 }],
		['no record', 'config', { model: 'claude', decayRate: 0.1, ttlHours: 24 }],
		// As JSON.parse reads 1e999, -1e999: numbers, but none the slider or the field can hold.
		['overflowing numbers', JSON.parse('{"decay_rate":1e999,"working_memory_ttl_hours":-1e999}'), { model: 'claude', decayRate: 0.1, ttlHours: 24 }],
		['a decay rate that is not a number at all', { decay_rate: Number.NaN, working_memory_ttl_hours: 12 }, { model: 'claude', decayRate: 0.1, ttlHours: 12 }]
	])('%s', (_name, data, settings) => {
		expect(settingsOf(data)).toEqual(settings);
	});
});

describe('ttlValue', () => {
	it.each([
		['24', 24],
		['500', 500],
		['12.7', 12],
		['0', 0],
		['-3.9', -3],
		['', null],
		['  ', null]
	])('%j sends %j', (text, value) => {
		expect(ttlValue(text)).toBe(value);
	});
});

describe('decayLabel', () => {
	it.each([
		[0.1, '(0.10)'],
		[0.35, '(0.35)'],
		[1, '(1.00)']
	])('%s reads %s', (rate, label) => {
		expect(decayLabel(rate)).toBe(label);
	});
});

describe('reading the engine settings', () => {
	it('reads once while the engine runs, and again after a failure only when the running state changes', async () => {
		const { client, calls } = configEngine(
			{ success: false, error: 'Sidecar connection failed' },
			{ success: true, data: { decay_rate: 0.25 } }
		);
		const page = new SettingsPage(client, true, noTelemetry);
		page.sync(false);
		expect(calls).toEqual([]);
		page.sync(true);
		await tick();
		expect([calls.length, page.loaded, page.decayRate]).toEqual([1, false, 0.1]);
		page.sync(false);
		page.sync(true);
		await tick();
		expect(calls).toEqual([{}, {}]);
		expect([page.loaded, page.decayRate, page.ttlHours, page.model]).toEqual([true, 0.25, 24, 'claude']);
		page.sync(true);
		expect(calls.length).toBe(2);
	});

	it('a success without data changes nothing', async () => {
		const { client } = configEngine({ success: true });
		const page = new SettingsPage(client, true, noTelemetry);
		page.model = 'grok';
		await page.read();
		expect([page.loaded, page.model]).toEqual([false, 'grok']);
	});
});

describe('writing a setting', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	it('sends each control with its key and value', async () => {
		const { client, calls } = configEngine({ success: true }, { success: true }, { success: true }, { success: true });
		const page = new SettingsPage(client, true, noTelemetry);
		page.chooseModel('local');
		page.slide(0.2);
		page.slide(0.35);
		expect(calls).toEqual([{ key: 'ai_model', value: 'local' }]);
		expect(page.decayRate).toBe(0.35);
		page.releaseSlider(0.35);
		page.commitTtl('12.7');
		page.commitTtl('');
		await tick();
		expect(calls).toEqual([
			{ key: 'ai_model', value: 'local' },
			{ key: 'decay_rate', value: 0.35 },
			{ key: 'working_memory_ttl_hours', value: 12 },
			{ key: 'working_memory_ttl_hours', value: null }
		]);
		expect([page.model, page.apiKeyShown, page.ttlHours]).toEqual(['local', false, null]);
	});

	it('shows "Saved" for 2,000 ms after a success; the oldest pending timer hides it', async () => {
		const { client } = configEngine({ success: true }, { success: true });
		const page = new SettingsPage(client, true, noTelemetry);
		await page.save('decay_rate', 0.3);
		expect(page.saved).toBe(true);
		vi.advanceTimersByTime(1500);
		await page.save('decay_rate', 0.4);
		expect(page.saved).toBe(true);
		vi.advanceTimersByTime(SAVED_NOTICE_MS - 1500);
		expect(page.saved).toBe(false);
		vi.advanceTimersByTime(1500);
		expect([page.saved, vi.getTimerCount()]).toEqual([false, 0]);
	});

	it('a failed write hides the notice and shows nothing; the control keeps the chosen value', async () => {
		const { client } = configEngine({ success: true }, { success: false, error: 'Invalid value', code: 'INVALID_VALUE' });
		const page = new SettingsPage(client, true, noTelemetry);
		await page.save('ai_model', 'gemini');
		const failing = page.save('ai_model', 'deepseek');
		expect(page.saved).toBe(false);
		page.model = 'deepseek';
		await failing;
		expect([page.saved, page.model, vi.getTimerCount()]).toEqual([false, 'deepseek', 1]);
	});

	it('after leaving, pending timers stop and late answers show nothing', async () => {
		const { client } = configEngine({ success: true }, { success: true });
		const page = new SettingsPage(client, true, noTelemetry);
		await page.save('decay_rate', 0.3);
		const late = page.save('decay_rate', 0.4);
		page.dispose();
		await late;
		expect(vi.getTimerCount()).toBe(0);
		expect(page.saved).toBe(false);
	});
});

describe('the page-only controls', () => {
	it('"Anonymous usage data" starts from the opt-in and hands every flip to it', () => {
		const handed: boolean[] = [];
		const { client, calls } = configEngine();
		const page = new SettingsPage(client, false, (on) => handed.push(on));
		expect(page.anonymousUsage).toBe(false);
		page.setAnonymousUsage(true);
		page.setAnonymousUsage(false);
		expect([page.anonymousUsage, handed, calls]).toEqual([false, [true, false], []]);
	});

	it('the API key survives switching to "local" and back while the page is open', () => {
		const { client } = configEngine({ success: true }, { success: true });
		const page = new SettingsPage(client, true, noTelemetry);
		page.apiKey = 'sk-secret';
		page.chooseModel('local');
		expect(page.apiKeyShown).toBe(false);
		page.chooseModel('openai');
		expect([page.apiKeyShown, page.apiKey]).toEqual([true, 'sk-secret']);
	});
});
