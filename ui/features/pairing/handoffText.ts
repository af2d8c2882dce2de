// Texts of the handoff banners.

export const SHOWN_FILES = 5;

/** "Files: a, b, c, d, e +2 more", or null when no file was touched. */
export function touchedFilesLine(files: readonly string[] | undefined): string | null {
  if (!files || files.length === 0) return null;
  const more = files.length > SHOWN_FILES ? ` +${files.length - SHOWN_FILES} more` : '';
  return `Files: ${files.slice(0, SHOWN_FILES).join(', ')}${more}`;
}

/** The toast's text for the newest pending guest message. */
export function guestToastText(from: string, message: string): string {
  return `@${from}: ${message.slice(0, 60)}`;
}
