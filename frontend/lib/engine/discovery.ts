// Finding the engine from the two files it leaves in ~/.korvane.

export const PORT_FILE = '.korvane/daemon_port';
export const TOKEN_FILE = '.korvane/daemon_token';

export interface DaemonEndpoint {
	port: number;
	token: string | null;
}

type FsBindings = Pick<typeof import('$lib/shell/fs'), 'exists' | 'readTextFile' | 'decodeUtf8' | 'BaseDirectory'>;

// Loaded on first use: the shell's bindings are not there until the page runs.
const loadFs = (): Promise<FsBindings> => import('$lib/shell/fs');

// Leading decimal digits after an optional sign; anything after them is ignored.
export function parsePortText(text: string): number | null {
	const digits = /^[+-]?\d+/.exec(text.trim());
	return digits ? Number(digits[0]) : null;
}

export async function discoverDaemon(load: () => Promise<FsBindings> = loadFs): Promise<DaemonEndpoint | null> {
	try {
		const fs = await load();
		const options = { baseDir: fs.BaseDirectory.Home };
		const read = async (path: string) => fs.decodeUtf8(await fs.readTextFile(path, options));

		const port = (await fs.exists(PORT_FILE, options)) ? parsePortText(await read(PORT_FILE)) : null;
		const token = (await fs.exists(TOKEN_FILE, options)) ? (await read(TOKEN_FILE)).trim() : null;
		return port ? { port, token } : null;
	} catch {
		return null;
	}
}
