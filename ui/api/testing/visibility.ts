// jsdom's page is always "visible"; tests that hide the window override the document's state.

export function setPageVisibility(state: 'visible' | 'hidden', announce = true): void {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => state === 'hidden' });
  if (announce) document.dispatchEvent(new Event('visibilitychange'));
}

export function resetPageVisibility(): void {
  delete (document as unknown as Record<string, unknown>).visibilityState;
  delete (document as unknown as Record<string, unknown>).hidden;
}
