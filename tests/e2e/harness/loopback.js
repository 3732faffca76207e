// A loopback HTTP server that records what reaches it and answers {"ok":true},
// for checks of what the page may connect to.
import { createServer } from 'node:http';

const PAGE_ORIGIN = 'korvane://localhost';

export async function startRecorder({ host = '127.0.0.1', port = 0 } = {}) {
	const requests = [];
	const server = createServer((req, res) => {
		requests.push({ method: req.method, path: req.url, headers: { ...req.headers }, at: Date.now() });
		if (req.headers.origin === PAGE_ORIGIN) {
			res.setHeader('Access-Control-Allow-Origin', PAGE_ORIGIN);
			res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
			res.setHeader('Access-Control-Allow-Headers', 'authorization, content-type, x-client-type');
			res.setHeader('Access-Control-Max-Age', '600');
		}
		if (req.method === 'OPTIONS') {
			res.writeHead(204).end();
			return;
		}
		res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"ok":true}');
	});
	await new Promise((resolve, reject) => {
		server.once('error', reject);
		server.listen(port, host, resolve);
	});
	return {
		port: server.address().port,
		url: `http://${host}:${server.address().port}`,
		requests,
		clearRequests: () => {
			requests.length = 0;
		},
		close: () =>
			new Promise((resolve) => {
				server.close(() => resolve());
				server.closeAllConnections();
			})
	};
}
