// Fetching the conversation further back than the newest read, a page at a time, for as long as the
// service has older messages. Each page is asked for before the oldest message shown.
import { useCallback, useRef, useState, type Dispatch, type MutableRefObject, type SetStateAction } from 'react';

import type { ServiceClient } from '../../api/ServiceClient';
import { HISTORY_PAGE, oldestServiceId, withOlderPage } from './history';
import type { ShownMessage } from './shownMessage';

export interface HistoryPages {
  /** The first message of the conversation is shown: there is nothing further back. */
  complete: boolean;
  /** Fetches the page before the oldest message shown; answers how many messages it added. */
  loadOlder(): Promise<number>;
}

export function useHistoryPages(
  client: Pick<ServiceClient, 'getMessagesBefore'>,
  chatWith: string,
  pair: string,
  shown: MutableRefObject<ShownMessage[]>,
  openPair: MutableRefObject<string>,
  setMessages: Dispatch<SetStateAction<ShownMessage[]>>,
  /** The read of the newest messages held the whole conversation. */
  readWhole: boolean,
): HistoryPages {
  const [completePair, setCompletePair] = useState<string | null>(null);
  const complete = readWhole || completePair === pair;
  const loading = useRef<string | null>(null);

  const loadOlder = useCallback(async () => {
    const before = oldestServiceId(shown.current);
    if (before === null || loading.current === pair || complete) return 0;
    loading.current = pair;
    const page = await client.getMessagesBefore(chatWith, before, HISTORY_PAGE);
    loading.current = null;
    // A failed page is asked for again when the reader next reaches the top; one for a conversation
    // no longer shown belongs to none.
    if (!page.ok || openPair.current !== pair) return 0;
    if (page.messages.length < HISTORY_PAGE) setCompletePair(pair);
    const next = withOlderPage(shown.current, page.messages);
    const added = next.length - shown.current.length;
    shown.current = next;
    setMessages((current) => withOlderPage(current, page.messages));
    return added;
  }, [client, chatWith, pair, shown, openPair, setMessages, complete]);

  return { complete, loadOlder };
}
