// A file handed to the web view as a download; where it is stored is the
// shell's business (the user's download folder, never over another file).

// The web view reads the object URL after the click has returned, so it is
// released a while later rather than at once.
const RELEASE_AFTER_MS = 60_000;

export function saveDownload(name: string, type: string, text: string): void {
	const url = URL.createObjectURL(new Blob([text], { type }));
	const link = document.createElement('a');
	link.href = url;
	link.download = name;
	link.hidden = true;
	document.body.append(link);
	link.click();
	link.remove();
	setTimeout(() => URL.revokeObjectURL(url), RELEASE_AFTER_MS);
}
