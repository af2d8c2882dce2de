import { useCallback, useEffect, useRef } from 'react';

import type { ThreadSummary } from '../../service/records';
import type { PresenceList, ServiceClient } from '../../service/ServiceClient';
import { startRosterPoll, type RosterLoop } from './rosterPoll';

export type RosterResult = (presence: PresenceList, threads: ThreadSummary[]) => void;

/**
 * Polls the presence list and the thread list while a handle is known. Answers that arrive after the
 * loop stopped (sign-out) are dropped. Answers a stable function that polls at once.
 */
export function useRosterPoll(client: ServiceClient, handle: string | null, onResult: RosterResult): () => void {
  const latest = useRef(onResult);
  latest.current = onResult;
  const loop = useRef<RosterLoop | null>(null);

  useEffect(() => {
    if (!handle) return undefined;
    const started = startRosterPoll((stopped) => {
      void Promise.all([client.getOnlineUsers(), client.getThreadList()]).then(([presence, threads]) => {
        if (!stopped()) latest.current(presence, threads);
      });
    });
    loop.current = started;
    return () => {
      started.stop();
      if (loop.current === started) loop.current = null;
    };
  }, [client, handle]);

  return useCallback(() => loop.current?.pollNow(), []);
}
