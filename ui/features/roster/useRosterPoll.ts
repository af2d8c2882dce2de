import { useEffect, useMemo, useRef } from 'react';

import type { ThreadSummary } from '../../api/records';
import { useServices } from '../../api/AppServices';
import { PresenceMirror } from '../../api/presenceMirror';
import type { PresenceList } from '../../api/ServiceClient';
import { startRosterPoll, type RosterLoop } from './rosterPoll';

export type RosterResult = (presence: PresenceList, threads: ThreadSummary[]) => void;

/** The running poll as the roster view takes it: poll at once, and its schedule for "Reconnecting…". */
export interface RosterPollControl {
  pollNow(): void;
  nextTryAt(): number | null;
  trying(): boolean;
  tryNow(): void;
}

/**
 * Polls the presence list and the thread list while a handle is known. Presence reads ask only for what
 * changed since the last answer, applied to the list held here; an unchanged list is handed on as the
 * same objects, so nothing downstream redraws for it. Answers that arrive after the loop stopped
 * (sign-out) are dropped. Answers a stable control of the loop.
 */
export function useRosterPoll(handle: string | null, onResult: RosterResult): RosterPollControl {
  const { client } = useServices();
  const latest = useRef(onResult);
  latest.current = onResult;
  const loop = useRef<RosterLoop | null>(null);

  useEffect(() => {
    if (!handle) return undefined;
    const mirror = new PresenceMirror();
    const started = startRosterPoll((stopped) =>
      Promise.all([client.getOnlineUsers(mirror.version), client.getThreadList()]).then(([presence, threads]) => {
        if (stopped()) return;
        if (presence.error) mirror.forgetVersion();
        latest.current(presence.error ? presence : mirror.apply(presence), threads);
      }),
    );
    loop.current = started;
    return () => {
      started.stop();
      if (loop.current === started) loop.current = null;
    };
  }, [client, handle]);

  return useMemo(() => {
    const pollNow = () => loop.current?.pollNow();
    return {
      pollNow,
      tryNow: pollNow,
      nextTryAt: () => loop.current?.nextPollAt() ?? null,
      trying: () => loop.current?.polling() ?? false,
    };
  }, []);
}
