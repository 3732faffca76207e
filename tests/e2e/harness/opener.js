// The desktop's default program for some address schemes, as GIO finds it (an
// XDG .desktop file made the default in mimeapps.list): a script that records
// each address it is given, in place of a browser or a mail program.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

/** Installs the recording opener in the suite's HOME (call it from beforeAll); returns the reader of what it was given. */
export function installRecordingOpener(h, schemes) {
	const dir = h.home.path('.e2e-opener');
	mkdirSync(dir, { recursive: true });
	const log = path.join(dir, 'opened.log');
	const script = path.join(dir, 'record-open');
	writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
	chmodSync(script, 0o755);
	h.home.write(
		'.local/share/applications/korvane-e2e-opener.desktop',
		['[Desktop Entry]', 'Type=Application', 'Name=Recording opener', `Exec=${script} %u`, 'NoDisplay=true',
			`MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}`, ''].join('\n')
	);
	h.home.write(
		'.config/mimeapps.list',
		['[Default Applications]', ...schemes.map((s) => `x-scheme-handler/${s}=korvane-e2e-opener.desktop`), ''].join('\n')
	);
	return () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
}
