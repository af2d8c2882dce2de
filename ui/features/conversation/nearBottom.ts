/** How close to the end of the list still counts as reading the newest message. */
const BOTTOM_SLACK_PX = 30;

/** Whether the list is scrolled to (or within a few pixels of) its newest message. */
export function nearBottom(element: HTMLElement): boolean {
  return element.scrollHeight - element.scrollTop - element.clientHeight < BOTTOM_SLACK_PX;
}
