// Finding the engine from the two files it leaves in ~/.korvane.
import * as fsBindings from '$lib/shell/fs';

export const PORT_FILE = '.korvane/daemon_port';
export const TOKEN_FILE = '.korvane/daemon_token';

export interface DaemonEndpoint {
	port: number;
	token: string | null;
}

/**
 * The most bytes a port or token file is read for. Either holds a few dozen;
 * a longer one is not the engine's and counts as unreadable, as a missing file
 * does (the shell refuses files far larger than this outright).
 */
export const MAX_ENDPOINT_FILE_BYTES = 4096;

type FsBindings = Pick<typeof fsBindings, 'exists' | 'readTextFile' | 'decodeUtf8' | 'BaseDirectory'>;

// Loaded with the page, not on first use: discovery is on the way to the
// first engine figures, and fetching the module then would wait behind the
// page being drawn. The bindings reach the shell only when called.
const loadFs = async (): Promise<FsBindings> => fsBindings;

// Leading decimal digits after an optional sign; anything after them is ignored.
export function parsePortText(text: string): number | null {
	const digits = /^[+-]?\d+/.exec(text.trim());
	return digits ? Number(digits[0]) : null;
}

export async function discoverDaemon(load: () => Promise<FsBindings> = loadFs): Promise<DaemonEndpoint | null> {
	try {
		const fs = await load();
		const options = { baseDir: fs.BaseDirectory.Home };
		const read = async (path: string) => {
			const bytes = await fs.readTextFile(path, options);
			return bytes.length > MAX_ENDPOINT_FILE_BYTES ? null : fs.decodeUtf8(bytes);
		};

		const readIfThere = async (path: string) => ((await fs.exists(path, options)) ? read(path) : null);
		// Both files at once: each question to the shell is a round trip.
		const [portText, tokenText] = await Promise.all([readIfThere(PORT_FILE), readIfThere(TOKEN_FILE)]);
		const port = portText === null ? null : parsePortText(portText);
		const token = tokenText === null ? null : tokenText.trim();
		return port ? { port, token } : null;
	} catch {
		return null;
	}
}
