// File-system bindings. Paths are relative to the base directory named in
// `options.baseDir`; the shell confines them to the granted scope.
import baseDirectories from '../../../shell/page/base-directories.json';
import { fromBase64, invoke, invokeWithBody } from './core';

export const BaseDirectory = baseDirectories as Readonly<typeof baseDirectories>;
export type BaseDirectoryValue = (typeof baseDirectories)[keyof typeof baseDirectories];

export interface FsOptions {
	baseDir?: BaseDirectoryValue;
}

// Binary answers travel as { "$bytes": "<base64>" }.
type BytesAnswer = { $bytes: string };

export function exists(path: string, options: FsOptions = {}): Promise<boolean> {
	return invoke<boolean>('plugin:fs|exists', { path, options });
}

export async function readTextFile(path: string, options: FsOptions = {}): Promise<Uint8Array> {
	const answer = await invoke<BytesAnswer>('plugin:fs|read_text_file', { path, options });
	return fromBase64(answer.$bytes);
}

export function mkdir(path: string, options: FsOptions & { recursive?: boolean } = {}): Promise<null> {
	return invoke<null>('plugin:fs|mkdir', { path, options });
}

export function writeTextFile(path: string, data: string, options: FsOptions = {}): Promise<null> {
	return invokeWithBody<null>('plugin:fs|write_text_file', new TextEncoder().encode(data), {
		path: encodeURIComponent(path),
		options: JSON.stringify(options)
	});
}

export function remove(path: string, options: FsOptions & { recursive?: boolean } = {}): Promise<null> {
	return invoke<null>('plugin:fs|remove', { path, options });
}

// UTF-8 as the engine's files are read: a leading byte-order mark is dropped,
// invalid sequences become U+FFFD.
export function decodeUtf8(bytes: Uint8Array): string {
	return new TextDecoder('utf-8', { fatal: false, ignoreBOM: false }).decode(bytes);
}
