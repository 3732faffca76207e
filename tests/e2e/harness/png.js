// Enough of a PNG decoder to tell a rendered page from a blank one: 8-bit
// greyscale, RGB and RGBA, not interlaced (what WebKit and ImageMagick write).
import { inflateSync } from 'node:zlib';

export function decodePng(bytes) {
	const buffer = Buffer.from(bytes);
	if (buffer.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
	let offset = 8;
	let header;
	const data = [];
	while (offset < buffer.length) {
		const length = buffer.readUInt32BE(offset);
		const type = buffer.toString('latin1', offset + 4, offset + 8);
		const body = buffer.subarray(offset + 8, offset + 8 + length);
		if (type === 'IHDR') {
			header = {
				width: body.readUInt32BE(0),
				height: body.readUInt32BE(4),
				depth: body[8],
				colourType: body[9],
				interlace: body[12]
			};
		} else if (type === 'IDAT') data.push(body);
		else if (type === 'IEND') break;
		offset += 12 + length;
	}
	if (!header) throw new Error('PNG without IHDR');
	const channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[header.colourType];
	if (header.depth !== 8 || !channels || header.interlace !== 0) {
		throw new Error(`unsupported PNG: depth ${header.depth}, colour type ${header.colourType}, interlace ${header.interlace}`);
	}
	const raw = inflateSync(Buffer.concat(data));
	const stride = header.width * channels;
	const pixels = Buffer.alloc(stride * header.height);
	for (let y = 0; y < header.height; y++) {
		const filter = raw[y * (stride + 1)];
		const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
		const out = pixels.subarray(y * stride, (y + 1) * stride);
		const up = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : null;
		for (let i = 0; i < stride; i++) {
			const a = i >= channels ? out[i - channels] : 0;
			const b = up ? up[i] : 0;
			const c = up && i >= channels ? up[i - channels] : 0;
			let value = line[i];
			if (filter === 1) value += a;
			else if (filter === 2) value += b;
			else if (filter === 3) value += (a + b) >> 1;
			else if (filter === 4) {
				const p = a + b - c;
				const pa = Math.abs(p - a);
				const pb = Math.abs(p - b);
				const pc = Math.abs(p - c);
				value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
			}
			out[i] = value & 0xff;
		}
	}
	return { width: header.width, height: header.height, channels, pixels };
}

/** Number of distinct colours and the standard deviation of luminance (0..255). */
export function pngStats(bytes) {
	const { width, height, channels, pixels } = decodePng(bytes);
	const colours = new Set();
	let sum = 0;
	let sumSq = 0;
	const count = width * height;
	for (let i = 0; i < count; i++) {
		const p = i * channels;
		const r = pixels[p];
		const g = channels >= 3 ? pixels[p + 1] : r;
		const b = channels >= 3 ? pixels[p + 2] : r;
		colours.add((r << 16) | (g << 8) | b);
		const luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
		sum += luminance;
		sumSq += luminance * luminance;
	}
	const mean = sum / count;
	return { width, height, colours: colours.size, mean, stddev: Math.sqrt(Math.max(0, sumSq / count - mean * mean)) };
}
