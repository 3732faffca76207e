// Tier colours of the memory badges. The list and the detail page draw the same
// colours, the list with a border of the same hue.

const FILL: Record<string, string> = {
	working: 'bg-korvane-blue-600/20 text-korvane-blue-400',
	episodic: 'bg-korvane-green-600/20 text-korvane-green-400',
	semantic: 'bg-korvane-purple-600/20 text-korvane-purple-500'
};

const BORDER: Record<string, string> = {
	working: 'border-korvane-blue-600/30',
	episodic: 'border-korvane-green-600/30',
	semantic: 'border-korvane-purple-600/30'
};

/** The colour classes of a tier's badge; a tier the page does not know gets none. */
export function tierBadgeClasses(tier: string, bordered: boolean): string {
	if (!Object.hasOwn(FILL, tier)) return '';
	return bordered ? `${FILL[tier]} ${BORDER[tier]}` : FILL[tier];
}
