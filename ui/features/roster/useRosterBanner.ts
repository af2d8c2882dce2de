import { useEffect, useRef, useState } from 'react';

import type { Connection } from '../../presence/connections';
import { detectMoments } from '../../presence/moments';
import { useServices } from '../../api/AppServices';
import type { PresenceRecord, ThreadSummary } from '../../api/records';
import { rosterBanner } from './banner';

export const MOMENT_SHOWN_MS = 15_000;

export interface Banner {
  text: string | null;
  shown: boolean;
  hide(): void;
}

/**
 * Runs on every change of the roster's inputs: news for the banner, and the badge and notifications
 * for the conversations. A moment shows for 15 s; a head count or connection stays until clicked away.
 */
export function useRosterBanner(
  handle: string,
  users: PresenceRecord[],
  conversations: ThreadSummary[],
  connections: Connection[],
  activeOthers: number,
): Banner {
  const { notifications, moments: memory } = useServices();
  const [text, setText] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const showingMoment = useRef(false);
  const latest = useRef({ connections, activeOthers });
  latest.current = { connections, activeOthers };

  useEffect(() => {
    void notifications.requestPermission();
    const moments = detectMoments(memory, handle, users);
    const next = rosterBanner(latest.current.activeOthers, moments, latest.current.connections);
    if (next !== null) {
      setText(next);
      setShown(true);
      showingMoment.current = moments.length > 0;
      if (moments.length > 0) {
        clearTimeout(hideTimer.current);
        hideTimer.current = setTimeout(() => setShown(false), MOMENT_SHOWN_MS);
      }
    } else if (!showingMoment.current) {
      // A head count or a connection that no longer holds (the last person left) goes; a moment runs its time.
      setShown(false);
    }
    notifications.notifyUnreadThreads(conversations);
  }, [notifications, memory, handle, users, conversations]);

  useEffect(() => () => clearTimeout(hideTimer.current), []);

  return { text, shown, hide: () => setShown(false) };
}
