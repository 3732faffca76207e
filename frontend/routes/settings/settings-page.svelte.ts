// The settings page's state for one visit: the engine's three settings (read
// once while the engine runs, each change written at once), the "Saved"
// notice, and the switches and key field that live on this page alone.
import type { EngineClient } from '$lib/engine/client';
import { isRecord, numberOf } from '$lib/peer-data';

export const SAVED_NOTICE_MS = 2_000;

export const MODELS = [
	{ value: 'claude', label: 'Claude (Anthropic)' },
	{ value: 'openai', label: 'GPT (OpenAI)' },
	{ value: 'gemini', label: 'Gemini (Google)' },
	{ value: 'grok', label: 'Grok (xAI)' },
	{ value: 'deepseek', label: 'DeepSeek' },
	{ value: 'local', label: 'Local Only (no AI calls)' }
] as const;

export const DEFAULT_MODEL = 'claude';
export const DEFAULT_DECAY_RATE = 0.1;
export const DEFAULT_TTL_HOURS = 24;
export const LOCAL_MODEL = 'local';

export type ConfigClient = Pick<EngineClient, 'config'>;

export interface EngineSettings {
	model: string;
	decayRate: number;
	ttlHours: number | null;
}

/**
 * The settings in a read answer's `data`. A member that is missing or null
 * (or of a type that cannot be that setting) takes its default; 0 and empty
 * texts are kept as they are. A number that is not finite (1e999 reads as
 * Infinity) counts as missing: the slider cannot stand at it, and its label
 * must show what the slider shows.
 */
export function settingsOf(data: unknown): EngineSettings {
	const record = isRecord(data) ? data : {};
	const { ai_model, decay_rate, working_memory_ttl_hours } = record;
	return {
		model: typeof ai_model === 'string' ? ai_model : DEFAULT_MODEL,
		decayRate: numberOf(decay_rate, DEFAULT_DECAY_RATE),
		ttlHours: numberOf(working_memory_ttl_hours, DEFAULT_TTL_HOURS)
	};
}

/**
 * The TTL field's text as the whole number sent to the engine: the fractional
 * part is dropped, limits are not applied (they bind the spinner only), and an
 * empty or unreadable field gives null.
 */
export function ttlValue(text: string): number | null {
	if (text.trim() === '') return null;
	const hours = Math.trunc(Number(text));
	return Number.isFinite(hours) ? hours : null;
}

/** The slider's label value: (0.10). */
export function decayLabel(rate: number): string {
	return `(${rate.toFixed(2)})`;
}

export class SettingsPage {
	startOnBoot = $state(false);
	minimizeToTray = $state(true);
	anonymousUsage = $state(true);
	detailedUsage = $state(false);
	model = $state<string>(DEFAULT_MODEL);
	apiKey = $state('');
	decayRate = $state(DEFAULT_DECAY_RATE);
	ttlHours = $state<number | null>(DEFAULT_TTL_HOURS);
	loaded = $state(false);
	saved = $state(false);

	#client: ConfigClient;
	#setTelemetry: (on: boolean) => void;
	#timers = new Set<ReturnType<typeof setTimeout>>();
	#left = false;

	constructor(client: ConfigClient, telemetryOn: boolean, setTelemetry: (on: boolean) => void) {
		this.#client = client;
		this.anonymousUsage = telemetryOn;
		this.#setTelemetry = setTelemetry;
	}

	get apiKeyShown(): boolean {
		return this.model !== LOCAL_MODEL;
	}

	/**
	 * The reactive read: runs whenever the engine is running and nothing has
	 * been read yet on this visit. A failed read leaves `loaded` false, so the
	 * next change of the running state tries again.
	 */
	sync(running: boolean): void {
		if (running && !this.loaded) void this.read();
	}

	async read(): Promise<void> {
		const answer = await this.#client.config();
		if (this.#left || answer.success !== true || answer.data == null) return;
		const settings = settingsOf(answer.data);
		this.decayRate = settings.decayRate;
		this.ttlHours = settings.ttlHours;
		this.model = settings.model;
		this.loaded = true;
	}

	chooseModel(model: string): void {
		this.model = model;
		void this.save('ai_model', model);
	}

	/** The slider moving: only its label follows. */
	slide(rate: number): void {
		this.decayRate = rate;
	}

	/** The slider released. */
	releaseSlider(rate: number): void {
		this.decayRate = rate;
		void this.save('decay_rate', rate);
	}

	commitTtl(text: string): void {
		this.ttlHours = ttlValue(text);
		void this.save('working_memory_ttl_hours', this.ttlHours);
	}

	/** "Anonymous usage data": the page's switch and the application's opt-in. */
	setAnonymousUsage(on: boolean): void {
		this.anonymousUsage = on;
		this.#setTelemetry(on);
	}

	async save(key: string, value: unknown): Promise<void> {
		this.saved = false;
		const answer = await this.#client.config(key, value);
		if (this.#left || answer.success !== true) return;
		this.saved = true;
		// One timer per success, never restarted: the oldest one hides the notice.
		const timer = setTimeout(() => {
			this.#timers.delete(timer);
			this.saved = false;
		}, SAVED_NOTICE_MS);
		this.#timers.add(timer);
	}

	dispose(): void {
		this.#left = true;
		for (const timer of this.#timers) clearTimeout(timer);
		this.#timers.clear();
	}
}
