import { expect, test } from 'vitest';
import { useE2E } from '../harness/index.js';

const h = useE2E('dev-hang', {});

test('times out inside vitest', async () => {
	await new Promise(() => {});
}, 3000);

test('hangs past the runner', async () => {
	await new Promise((r) => setTimeout(r, 90000));
}, 120000);
