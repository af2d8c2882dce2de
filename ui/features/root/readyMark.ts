/**
 * Marks the page as drawn with real content (past the splash). The shell waits for this mark before
 * it measures first paint or takes a screenshot; end-to-end tests wait for it too.
 */
export function markReady(): void {
  document.documentElement.dataset.kinletReady = '1';
}
