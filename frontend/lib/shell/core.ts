// The page's way into the desktop shell: one message per command over the
// web view's "ipc" script-message handler, answered through its reply.
//
// Message forms:
//   { cmd, args }                     a JSON argument object
//   { cmd, bytes, headers }           a raw body (base64) with its headers
// A successful answer is the command's JSON value; a failure rejects with an
// Error whose message is the shell's error text.

type Bridge = { postMessage(message: unknown): Promise<unknown> };

function bridge(): Bridge {
	const handlers = (globalThis as { webkit?: { messageHandlers?: { ipc?: Bridge } } }).webkit
		?.messageHandlers;
	const ipc = handlers?.ipc;
	if (!ipc) throw new Error('the desktop shell bridge is not available');
	return ipc;
}

function failure(err: unknown): Error {
	if (err instanceof Error) return err;
	return new Error(typeof err === 'string' ? err : String(err));
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
	try {
		return (await bridge().postMessage({ cmd, args })) as T;
	} catch (err) {
		throw failure(err);
	}
}

export async function invokeWithBody<T = unknown>(
	cmd: string,
	body: Uint8Array,
	headers: Record<string, string>
): Promise<T> {
	try {
		return (await bridge().postMessage({ cmd, bytes: toBase64(body), headers })) as T;
	} catch (err) {
		throw failure(err);
	}
}

export function toBase64(bytes: Uint8Array): string {
	let binary = '';
	for (let i = 0; i < bytes.length; i += 0x8000) {
		binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
	}
	return btoa(binary);
}

export function fromBase64(text: string): Uint8Array {
	const binary = atob(text);
	const out = new Uint8Array(binary.length);
	for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
	return out;
}
