import { useCallback, useEffect, useRef } from 'react';

import { useServices } from '../../api/AppServices';
import { showNotification, type NotificationRequest } from '../../bridge/shell';
import type { MissedCall } from '../calls/incomingCallState';
import type { PairRequest } from '../pairing/pairState';

/**
 * Desktop notifications for what happens while the user is not looking: a request to pair (only while
 * the window is hidden; the roster shows it otherwise) and a missed call (always). Each request and
 * each missed call is told once; a click opens the person's conversation.
 */
export function useDesktopNotices(requests: readonly PairRequest[], missed: readonly MissedCall[]): void {
  const { bridge, notifications } = useServices();
  const toldRequests = useRef(new Set<string>());
  const toldMissed = useRef(new Set<string>());

  const tell = useCallback(
    (request: NotificationRequest) =>
      void notifications.requestPermission().then((granted) => (granted ? showNotification(bridge, request).catch(() => {}) : undefined)),
    [bridge, notifications],
  );

  useEffect(() => {
    const waiting = new Set(requests.map((r) => r.from));
    // A request that went away may come again, and is news again then.
    for (const from of toldRequests.current) if (!waiting.has(from)) toldRequests.current.delete(from);
    const hidden = document.visibilityState === 'hidden';
    for (const from of waiting) {
      if (toldRequests.current.has(from)) continue;
      toldRequests.current.add(from);
      if (hidden) tell({ title: `@${from}`, body: `@${from} wants to pair`, extra: { thread: from, from } });
    }
  }, [requests, tell]);

  useEffect(() => {
    for (const call of missed) {
      if (toldMissed.current.has(call.callId)) continue;
      toldMissed.current.add(call.callId);
      tell({ title: `@${call.from}`, body: `Missed call from @${call.from}`, extra: { thread: call.from, from: call.from } });
    }
  }, [missed, tell]);
}
