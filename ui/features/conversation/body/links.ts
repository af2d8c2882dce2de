// Which addresses in a message may become links: only web pages, opened in the default browser. Any
// other scheme (javascript:, data:, file:, an app's own) stays text, so a message can never run code or
// reach anything on this machine by being clicked.

/** The address as the browser will be given it, or null when it is not an http(s) address. */
export function webAddress(href: string): string | null {
  let url: URL;
  try {
    url = new URL(href.trim());
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}
