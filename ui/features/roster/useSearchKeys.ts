import { useEffect, useRef, type RefObject } from 'react';

function typingInField(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

/**
 * While the search field is shown: "/" anywhere outside a text field jumps into it, and Escape with
 * search text clears it and leaves the field.
 */
export function useSearchKeys(active: boolean, field: RefObject<HTMLInputElement | null>, text: string, clear: () => void): void {
  const current = useRef({ text, clear });
  current.current = { text, clear };
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === '/' && !typingInField(document.activeElement)) {
        event.preventDefault();
        field.current?.focus();
      } else if (event.key === 'Escape' && current.current.text !== '') {
        // Taken here: an Escape the page leaves alone hides the window.
        event.preventDefault();
        current.current.clear();
        field.current?.blur();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [active, field]);
}
