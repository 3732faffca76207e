// Text in a captured window, read without OCR: lines and words are runs of
// ink, and a word is compared with another by laying their pixels on each other.

// "Ink" is every pixel far from the commonest colour; a margin of a few pixels
// leaves borders out.
export function inkOf(image, margin = 3) {
	const { width, height, channels, pixels } = image;
	const counts = new Map();
	for (let i = 0; i < width * height; i++) {
		const key = pixels.readUIntBE(i * channels, 3);
		counts.set(key, (counts.get(key) ?? 0) + 1);
	}
	const background = [...counts].sort((a, b) => b[1] - a[1])[0][0];
	const bg = [background >> 16, (background >> 8) & 255, background & 255];
	const at = (x, y) => {
		const o = (y * width + x) * channels;
		return Math.abs(pixels[o] - bg[0]) + Math.abs(pixels[o + 1] - bg[1]) + Math.abs(pixels[o + 2] - bg[2]) > 150;
	};
	return { at, x0: margin, x1: width - margin, y0: margin, y1: height - margin };
}

function runs(flags, offset, gap) {
	const found = [];
	let start = -1;
	let last = -1;
	flags.forEach((on, i) => {
		if (!on) return;
		if (start < 0) start = i;
		else if (i - last > gap) {
			found.push([start + offset, last + 1 + offset]);
			start = i;
		}
		last = i;
	});
	if (start >= 0) found.push([start + offset, last + 1 + offset]);
	return found;
}

/** Lines of text as [top, bottom) row ranges. */
export function textLines(ink) {
	const rows = [];
	for (let y = ink.y0; y < ink.y1; y++) {
		let on = false;
		for (let x = ink.x0; x < ink.x1 && !on; x++) on = ink.at(x, y);
		rows.push(on);
	}
	return runs(rows, ink.y0, 1).filter(([top, bottom]) => bottom - top >= 4);
}

/** Words of one line as [left, right) column ranges: letters sit closer than a space. */
export function textWords(ink, [top, bottom]) {
	const cols = [];
	for (let x = ink.x0; x < ink.x1; x++) {
		let on = false;
		for (let y = top; y < bottom && !on; y++) on = ink.at(x, y);
		cols.push(on);
	}
	return runs(cols, ink.x0, 3);
}

/** The ink of one word, cut to its own box. */
export function glyphs(ink, [left, right], [top, bottom]) {
	const rows = [];
	for (let y = top; y < bottom; y++) {
		let row = '';
		for (let x = left; x < right; x++) row += ink.at(x, y) ? '#' : '.';
		rows.push(row);
	}
	while (rows.length && !rows[0].includes('#')) rows.shift();
	while (rows.length && !rows.at(-1).includes('#')) rows.pop();
	return rows;
}

/** Shared ink over all ink of two word pictures laid on each other. */
export function likeness(a, b) {
	let both = 0;
	let either = 0;
	const height = Math.max(a.length, b.length);
	const width = Math.max(a[0]?.length ?? 0, b[0]?.length ?? 0);
	for (let y = 0; y < height; y++) {
		for (let x = 0; x < width; x++) {
			const p = a[y]?.[x] === '#';
			const q = b[y]?.[x] === '#';
			if (p && q) both++;
			if (p || q) either++;
		}
	}
	return either ? both / either : 0;
}
