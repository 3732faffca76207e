// The page is a client-only app inside the desktop shell.
export const ssr = false;
export const prerender = false;
