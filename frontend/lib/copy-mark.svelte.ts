// The confirmation after a copy to the clipboard: a mark that names what was
// copied and falls back to empty 2,000 ms later. Every copy arms its own timer,
// and a timer clears whatever mark is set when it fires, so a quick second copy
// loses its confirmation when the first copy's timer runs out.

export const COPY_FEEDBACK_MS = 2_000;

export type ClipboardWrite = (text: string) => Promise<void>;

const systemClipboard: ClipboardWrite = (text) => navigator.clipboard.writeText(text);

export class CopyMark {
	#mark = $state('');
	#timers = new Set<ReturnType<typeof setTimeout>>();
	#disposed = false;
	#write: ClipboardWrite;

	constructor(write: ClipboardWrite = systemClipboard) {
		this.#write = write;
	}

	get mark(): string {
		return this.#mark;
	}

	/** Writes `text`; once the write succeeded, shows `mark` for 2 s. A failed write changes nothing. */
	async copy(text: string, mark: string = text): Promise<boolean> {
		try {
			await this.#write(text);
		} catch (err) {
			console.warn('clipboard write failed:', err);
			return false;
		}
		if (this.#disposed) return false;
		this.#mark = mark;
		const timer = setTimeout(() => {
			this.#timers.delete(timer);
			this.#mark = '';
		}, COPY_FEEDBACK_MS);
		this.#timers.add(timer);
		return true;
	}

	/** Stops every pending timer; the page calls it when it is left. */
	dispose(): void {
		this.#disposed = true;
		for (const timer of this.#timers) clearTimeout(timer);
		this.#timers.clear();
	}
}
