// The page application's own version; the shell's configuration carries the same.
export const APP_VERSION = '1.0.0';
