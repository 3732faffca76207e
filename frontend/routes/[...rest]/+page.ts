import { error } from '@sveltejs/kit';
import type { PageLoad } from './$types';

// Every path without a page of its own lands here, inside the running
// document: without this route the router would hand an unknown path to a
// full document load, and the start-up (session restore, engine discovery)
// would run again.
export const load: PageLoad = ({ url }) => {
	console.error(`Not Found: ${url.pathname}`);
	error(404, 'Not Found');
};
