import { useCallback, useState } from 'react';

import type { PresenceRecord, SessionRecord, ThreadSummary } from '../../api/records';
import type { PresenceList } from '../../api/ServiceClient';
import { useMessageStream } from './useMessageStream';
import { useRosterPoll, type RosterPollControl } from './useRosterPoll';

/** Named as the roster view's props, so the view takes the feed as it is. */
export interface RosterFeed {
  users: PresenceRecord[];
  sessions: SessionRecord[];
  threads: ThreadSummary[];
  /** The last presence read failed; the lists are the last good ones. */
  presenceError: boolean;
  /** The poll, for "Reconnecting…" and for a poll at once. */
  reconnect: RosterPollControl;
}

/**
 * The roster's lists while signed in: polled, and read again at once when the message stream brings
 * a live notice. A failed presence read keeps the people and sessions of the last good one.
 */
export function useRoster(handle: string | null): RosterFeed {
  const [users, setUsers] = useState<PresenceRecord[]>([]);
  const [sessions, setSessions] = useState<SessionRecord[]>([]);
  const [threads, setThreads] = useState<ThreadSummary[]>([]);
  const [presenceError, setPresenceError] = useState(false);

  const applyRoster = useCallback((presence: PresenceList, threadList: ThreadSummary[]) => {
    if (!presence.error) {
      setUsers(presence.users);
      setSessions(presence.sessions);
    }
    setPresenceError(presence.error === true);
    setThreads(threadList);
  }, []);

  const reconnect = useRosterPoll(handle, applyRoster);
  useMessageStream(handle, reconnect.pollNow);
  return { users, sessions, threads, presenceError, reconnect };
}
