import { useEffect, useState } from 'react';

import type { Suggestion } from '../../api/records';
import { useServices } from '../../api/AppServices';

export const SUGGESTIONS_EVERY_MS = 300_000;

/** The service's suggestions, fetched on entering rich mode and every 5 min while in it. */
export function useSuggestions(handle: string, rich: boolean): Suggestion[] {
  const { client } = useServices();
  const [suggestions, setSuggestions] = useState<Suggestion[]>([]);
  useEffect(() => {
    if (!rich) return undefined;
    let stopped = false;
    const fetchNow = () => {
      void client.getSuggestions().then((list) => {
        // A failed or malformed answer keeps the previous list.
        if (!stopped && list) setSuggestions(list);
      });
    };
    fetchNow();
    const timer = setInterval(fetchNow, SUGGESTIONS_EVERY_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [client, handle, rich]);
  return suggestions;
}
