import type { Reroute } from '@sveltejs/kit';

// The shell opens the window on "/index.html", which is the page document
// itself rather than a route: treat it as the root.
export const reroute: Reroute = ({ url }) => {
	if (url.pathname === '/index.html') return '/';
};
