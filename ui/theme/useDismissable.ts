import { useEffect, useRef, type RefObject } from 'react';

/**
 * While `open`: Escape closes it (and is taken, so the window stays: an Escape the page leaves alone
 * hides the whole app), and so does a press anywhere outside `inside`.
 */
export function useDismissable(open: boolean, inside: RefObject<HTMLElement | null>, close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      latest.current();
    };
    const onPress = (event: MouseEvent) => {
      if (!inside.current?.contains(event.target as Node | null)) latest.current();
    };
    // Captured first: the roster's own Escape (clearing the search) waits for the menu to be closed.
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('mousedown', onPress, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('mousedown', onPress, true);
    };
  }, [open, inside]);
}
