// Build-time settings (see app-config/build-settings.json).
declare const __KORVANE_CLOUD_BASE_URL__: string;
declare const __KORVANE_SITE_URL__: string;
declare const __KORVANE_DOWNLOAD_URL__: string;
declare const __KORVANE_GITHUB_URL__: string;

export const CLOUD_BASE_URL: string = __KORVANE_CLOUD_BASE_URL__;
export const SITE_URL: string = __KORVANE_SITE_URL__;
export const DOWNLOAD_URL: string = __KORVANE_DOWNLOAD_URL__;
export const GITHUB_URL: string = __KORVANE_GITHUB_URL__;
