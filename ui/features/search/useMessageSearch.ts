// Searching as the user types: the service is asked once typing pauses, and only the answer to the
// newest question is shown (an earlier, slower one that lands later is dropped).
import { useEffect, useRef, useState } from 'react';

import type { ServiceClient } from '../../api/ServiceClient';
import type { MessageHit } from '../../api/types';

export const SEARCH_PAUSE_MS = 250;
const SEARCH_LIMIT = 50;

export type SearchState =
  | { kind: 'idle' }
  | { kind: 'searching' }
  | { kind: 'done'; query: string; hits: MessageHit[] }
  | { kind: 'failed' };

export function useMessageSearch(client: Pick<ServiceClient, 'searchMessages'>, text: string): SearchState {
  const [state, setState] = useState<SearchState>({ kind: 'idle' });
  const asked = useRef(0);
  useEffect(() => {
    const query = text.trim();
    const ask = ++asked.current;
    if (query === '') {
      setState({ kind: 'idle' });
      return undefined;
    }
    setState((was) => (was.kind === 'done' ? was : { kind: 'searching' }));
    const timer = setTimeout(() => {
      void client.searchMessages(query, SEARCH_LIMIT).then((answer) => {
        if (ask !== asked.current) return;
        setState(answer.ok ? { kind: 'done', query, hits: answer.hits } : { kind: 'failed' });
      });
    }, SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [client, text]);
  return state;
}
