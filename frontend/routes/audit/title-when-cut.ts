import type { Attachment } from 'svelte/attachments';

/**
 * Gives a cell cut with an ellipsis its whole text as a tooltip, and a cell
 * that shows all of it none. Looked at when the pointer comes in, so the
 * window's size at that moment decides.
 */
export function titleWhenCut(text: string): Attachment<HTMLElement> {
	return (element) => {
		const mark = () => {
			if (element.scrollWidth > element.clientWidth) element.title = text;
			else element.removeAttribute('title');
		};
		element.addEventListener('pointerenter', mark);
		return () => element.removeEventListener('pointerenter', mark);
	};
}
