import { readFileSync } from 'node:fs';
import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

// Build-time settings: one file holds the defaults, and the CMake build passes
// its overrides in the environment so the page and the shell's security policy
// always agree on the cloud origin.
const defaults = JSON.parse(readFileSync('app-config/build-settings.json', 'utf8'));
const setting = (key: string) => process.env[`KORVANE_${key.toUpperCase()}`] || defaults[key];

export default defineConfig({
	plugins: [tailwindcss(), sveltekit()],
	define: {
		__KORVANE_CLOUD_BASE_URL__: JSON.stringify(setting('cloud_base_url')),
		__KORVANE_SITE_URL__: JSON.stringify(setting('site_url')),
		__KORVANE_DOWNLOAD_URL__: JSON.stringify(setting('download_url')),
		__KORVANE_GITHUB_URL__: JSON.stringify(setting('github_url'))
	},
	server: { port: 1420, strictPort: true },
	test: {
		include: ['frontend/**/*.spec.ts', 'tests/fixtures/**/*.spec.ts'],
		environment: 'node'
	}
});
