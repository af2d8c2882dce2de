// Opening a conversation at an older message: pages are fetched back, one after another, until it is
// loaded (or the first message of the conversation is, when it is not in this one).
import { useEffect } from 'react';

import { isOlderThanShown } from './history';
import type { ShownMessage } from './shownMessage';
import type { HistoryPages } from './useHistoryPages';

export function useFetchBackTo(target: string | null, loaded: boolean, messages: readonly ShownMessage[], history: HistoryPages): void {
  const { complete, loadOlder } = history;
  useEffect(() => {
    if (target === null || !loaded || complete) return;
    if (!isOlderThanShown(target, messages)) return;
    // Each page changes the messages, which runs this again for the next.
    void loadOlder();
  }, [target, loaded, messages, complete, loadOlder]);
}
