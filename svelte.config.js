import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		// A single-page app served from memory by the shell: no server rendering,
		// every unknown path falls back to index.html.
		adapter: adapter({ pages: process.env.KORVANE_PAGE_OUT || 'build', assets: process.env.KORVANE_PAGE_OUT || 'build', fallback: 'index.html', strict: false }),
		paths: { base: '' },
		files: {
			lib: 'frontend/lib',
			routes: 'frontend/routes',
			assets: 'frontend/static',
			appTemplate: 'frontend/app.html',
			hooks: { universal: 'frontend/hooks', client: 'frontend/hooks.client', server: 'frontend/hooks.server' },
			errorTemplate: 'frontend/error.html'
		},
		alias: { $theme: 'frontend/theme' },
		// Separate output folders let several page builds run side by side.
		outDir: process.env.KORVANE_KIT_OUT || '.svelte-kit'
	}
};

export default config;
