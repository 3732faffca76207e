import type { LucideIcon } from '@lucide/svelte';
import Bot from '@lucide/svelte/icons/bot';
import Brain from '@lucide/svelte/icons/brain';
import CircleUser from '@lucide/svelte/icons/circle-user';
import FileChartColumnIncreasing from '@lucide/svelte/icons/file-chart-column-increasing';
import HardDrive from '@lucide/svelte/icons/hard-drive';
import LayoutDashboard from '@lucide/svelte/icons/layout-dashboard';
import LifeBuoy from '@lucide/svelte/icons/life-buoy';
import Settings from '@lucide/svelte/icons/settings';
import ShieldCheck from '@lucide/svelte/icons/shield-check';

export interface NavItem {
	path: string;
	label: string;
	icon: LucideIcon;
}

export const NAV_ITEMS: readonly NavItem[] = [
	{ path: '/dashboard', label: 'Dashboard', icon: LayoutDashboard },
	{ path: '/memories', label: 'Memories', icon: Brain },
	{ path: '/audit', label: 'Audit Trail', icon: ShieldCheck },
	{ path: '/agents', label: 'Agents', icon: Bot },
	{ path: '/backup', label: 'Backup', icon: HardDrive },
	{ path: '/reports', label: 'Reports', icon: FileChartColumnIncreasing },
	{ path: '/settings', label: 'Settings', icon: Settings },
	{ path: '/profile', label: 'Profile', icon: CircleUser },
	{ path: '/support', label: 'Support', icon: LifeBuoy }
];

// A plain prefix test, so a memory's own page ("/memories/<id>") keeps
// "Memories" lit, and "/" or "/login" light nothing.
export function isNavActive(itemPath: string, currentPath: string): boolean {
	return currentPath.startsWith(itemPath);
}
