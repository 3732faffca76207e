// End-to-end suites: each file brings up its own desktop, engine, cloud and
// program, so files run in separate processes, one after another per Vitest
// run (tests/e2e/run.js runs several Vitest runs side by side).
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	root: fileURLToPath(new URL('../..', import.meta.url)),
	test: {
		include: ['tests/e2e/suites/**/*.test.js'],
		environment: 'node',
		pool: 'forks',
		fileParallelism: false,
		testTimeout: 60000,
		hookTimeout: 120000,
		teardownTimeout: 60000,
		retry: 0,
		watch: false
	}
});
