import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { COPY_FEEDBACK_MS, CopyMark } from './copy-mark.svelte';

describe('CopyMark', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	it('shows the mark after a successful write and clears it 2,000 ms later', async () => {
		const written: string[] = [];
		const copy = new CopyMark(async (text) => void written.push(text));
		expect(await copy.copy('abc', 'content')).toBe(true);
		expect(written).toEqual(['abc']);
		expect(copy.mark).toBe('content');
		vi.advanceTimersByTime(COPY_FEEDBACK_MS - 1);
		expect(copy.mark).toBe('content');
		vi.advanceTimersByTime(1);
		expect(copy.mark).toBe('');
	});

	it("lets the first copy's timer clear a later copy's mark", async () => {
		const copy = new CopyMark(async () => {});
		await copy.copy('text', 'content');
		vi.advanceTimersByTime(1000);
		await copy.copy('id-1', 'id');
		expect(copy.mark).toBe('id');
		vi.advanceTimersByTime(1000);
		expect(copy.mark).toBe('');
	});

	it('changes nothing when the write fails, and nothing after dispose', async () => {
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		const refused = new CopyMark(async () => {
			throw new DOMException('denied', 'NotAllowedError');
		});
		expect(await refused.copy('x')).toBe(false);
		expect(refused.mark).toBe('');

		const left = new CopyMark(async () => {});
		await left.copy('x');
		left.dispose();
		vi.advanceTimersByTime(COPY_FEEDBACK_MS);
		expect(left.mark).toBe('x');
		expect(vi.getTimerCount()).toBe(0);
	});
});
