// Bringing one message into view once it is among the messages loaded: the search hit a conversation
// was opened at (flashed, and drawn first if older messages are left out), or the first unread one
// when it is drawn (the first frame stays one screen of bubbles).
import { useEffect, useLayoutEffect, useRef, useState, type MutableRefObject, type RefObject } from 'react';

import { nearBottom } from './nearBottom';
import type { ShownMessage } from './shownMessage';

const FLASH_MS = 2000;

/** Answers the id of the message flashing now, if any. */
export function useFocus(
  list: RefObject<HTMLDivElement | null>,
  messages: readonly ShownMessage[],
  focus: string | null,
  /** Draws from a message on; null to bring the message into view only when it is drawn already. */
  reveal: ((index: number) => void) | null,
  atBottom: MutableRefObject<boolean>,
  flash: boolean,
): string | null {
  const [flashing, setFlashing] = useState<string | null>(null);
  const done = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (focus === null || done.current === focus) return;
    const index = messages.findIndex((m) => m.id === focus);
    if (index < 0) return;
    reveal?.(index);
    const rows = list.current?.querySelectorAll<HTMLElement>('[data-testid="message"]') ?? [];
    const row = Array.from(rows).find((r) => r.dataset.id === focus);
    // Not drawn yet: revealing it re-renders the list, and this runs again.
    if (!row) return;
    done.current = focus;
    row.scrollIntoView?.({ block: 'center' });
    // Read now, not at the scroll event: a read landing before it must not pull the view back down.
    const element = list.current;
    if (element) atBottom.current = nearBottom(element);
    if (flash) setFlashing(focus);
  }, [list, messages, focus, reveal, atBottom, flash]);
  useEffect(() => {
    if (flashing === null) return undefined;
    const timer = setTimeout(() => setFlashing(null), FLASH_MS);
    return () => clearTimeout(timer);
  }, [flashing]);
  return flashing;
}
