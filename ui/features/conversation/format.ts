// How a message's time reads under its bubble.

// One formatter for every bubble: building one per call costs more than drawing the bubble itself.
let timeFormat: Intl.DateTimeFormat | null = null;

/** The local time of a message as two-digit hour and minute; empty for a time that cannot be read. */
export function messageTime(timestamp: string): string {
  const at = new Date(timestamp);
  if (Number.isNaN(at.getTime())) return '';
  timeFormat ??= new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit' });
  return timeFormat.format(at);
}
