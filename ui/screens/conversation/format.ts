// How a message's time reads under its bubble.

/** The local time of a message as two-digit hour and minute; empty for a time that cannot be read. */
export function messageTime(timestamp: string): string {
  const at = new Date(timestamp);
  if (Number.isNaN(at.getTime())) return '';
  return at.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}
