// One visit of the audit trail page: the receipts as last loaded, the chosen
// filter and page, the receipt in the side panel and the copy confirmation.
import { CopyMark, type ClipboardWrite } from '$lib/copy-mark.svelte';
import { isRecord } from '$lib/peer-data';
import type { EngineClient } from '$lib/engine/client';
import {
	ALL,
	DEFAULT_PAGE_SIZE,
	canGoBack,
	canGoOn,
	filterReceipts,
	groupByType,
	isPageSize,
	pageCount,
	pageRows,
	rangeText,
	readReceipts,
	typeChips,
	type PageSize,
	type ReceiptRow
} from './receipts';

export type ReceiptSource = Pick<EngineClient, 'receipt'>;

export class AuditTrail {
	// Raw: a long trail is replaced whole on every load and never edited in place,
	// so deep proxies would only cost time.
	receipts = $state.raw<readonly ReceiptRow[]>([]);
	loading = $state(false);
	filter = $state(ALL);
	pageSize = $state<PageSize>(DEFAULT_PAGE_SIZE);
	pageIndex = $state(0);
	selected = $state.raw<ReceiptRow | null>(null);
	readonly copy: CopyMark;

	// The groups and chips depend on the trail alone, so changing filter or page
	// neither recounts nor scans it.
	readonly #groups = $derived(groupByType(this.receipts));
	readonly chips = $derived(typeChips(this.receipts, this.#groups));
	readonly filtered = $derived(filterReceipts(this.receipts, this.filter, this.#groups));
	readonly pages = $derived(pageCount(this.filtered.length, this.pageSize));
	readonly rows = $derived(pageRows(this.filtered, this.pageIndex, this.pageSize));
	readonly range = $derived(rangeText(this.pageIndex, this.pageSize, this.filtered.length));
	readonly canPrev = $derived(canGoBack(this.pageIndex));
	readonly canNext = $derived(canGoOn(this.pageIndex, this.pages));

	#client: ReceiptSource;
	#running = false;
	#pending = 0;
	#disposed = false;

	constructor(client: ReceiptSource, clipboard?: ClipboardWrite) {
		this.#client = client;
		this.copy = new CopyMark(clipboard);
	}

	/** Told of the engine's state on open and on every change; each return to running reloads. */
	engineRunning(running: boolean): void {
		const started = running && !this.#running;
		this.#running = running;
		if (started) void this.load();
	}

	/** Keeps filter and page as they are, even when the new trail is shorter. */
	async load(): Promise<void> {
		if (this.#disposed) return;
		this.#pending++;
		this.loading = true;
		try {
			const answer = await this.#client.receipt();
			if (this.#disposed) return;
			if (answer.success === true && isRecord(answer.data)) this.receipts = readReceipts(answer.data.receipts);
		} finally {
			// Loads can overlap (a return to running while "Refresh" runs); the flag
			// stays up until the last one is done.
			this.#pending--;
			if (!this.#disposed && this.#pending === 0) this.loading = false;
		}
	}

	chooseFilter(filter: string): void {
		this.filter = filter;
		this.pageIndex = 0;
	}

	choosePageSize(size: number): void {
		if (!isPageSize(size)) return;
		this.pageSize = size;
		this.pageIndex = 0;
	}

	prev(): void {
		if (canGoBack(this.pageIndex)) this.pageIndex--;
	}

	next(): void {
		if (canGoOn(this.pageIndex, this.pages)) this.pageIndex++;
	}

	select(row: ReceiptRow): void {
		this.selected = row;
	}

	close(): void {
		this.selected = null;
	}

	copyHash(hash: string): Promise<boolean> {
		return this.copy.copy(hash);
	}

	isCopied(hash: string): boolean {
		return hash !== '' && this.copy.mark === hash;
	}

	dispose(): void {
		this.#disposed = true;
		this.copy.dispose();
	}
}
