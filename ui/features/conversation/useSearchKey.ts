// Ctrl+F (Cmd+F on a Mac) in a conversation opens the message search instead of the web view's own find.
import { useEffect } from 'react';

export function useSearchKey(onSearch: (() => void) | undefined): void {
  useEffect(() => {
    if (!onSearch) return undefined;
    const pressed = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        onSearch();
      }
    };
    window.addEventListener('keydown', pressed);
    return () => window.removeEventListener('keydown', pressed);
  }, [onSearch]);
}
