import { useCallback, useEffect, useRef } from 'react';

import { useServices } from '../../api/AppServices';
import type { PendingHandoff } from '../../api/liveRecords';
import { showNotification, type NotificationRequest } from '../../bridge/shell';
import type { MissedCall } from '../calls/incomingCallState';
import type { IncomingCall } from '../calls/types';
import type { PairRequest } from '../pairing/pairState';
import type { GuestToastState } from '../pairing/useGuestToast';

export interface Notices {
  requests: readonly PairRequest[];
  missed: readonly MissedCall[];
  incomingCall: IncomingCall | null;
  /** Answers the ringing call (the notification's Answer button). */
  onAnswer: () => void;
  guestToast: GuestToastState | null;
  handoffs: readonly PendingHandoff[];
}

const hidden = () => document.visibilityState === 'hidden';

/**
 * Desktop notifications for what needs the user while they are not looking. While the window is
 * hidden: a request to pair, a call (with Answer), a guest message, a handoff; the window shows those
 * itself otherwise. A missed call always. Each is told once; a click opens the person's conversation
 * (a call's reveals the window with its banner).
 */
export function useDesktopNotices({ requests, missed, incomingCall, onAnswer, guestToast, handoffs }: Notices): void {
  const { bridge, notifications } = useServices();
  const toldRequests = useRef(new Set<string>());
  const told = useRef(new Set<string>());

  const tell = useCallback(
    (request: NotificationRequest) =>
      void notifications.requestPermission().then((granted) => (granted ? showNotification(bridge, request).catch(() => {}) : undefined)),
    [bridge, notifications],
  );
  /** Tells `request` once per `key`, and only while the window is hidden unless `always`. */
  const tellOnce = useCallback(
    (key: string, request: NotificationRequest, always = false) => {
      if (told.current.has(key)) return;
      told.current.add(key);
      if (always || hidden()) tell(request);
    },
    [tell],
  );

  useEffect(() => {
    const waiting = new Set(requests.map((r) => r.from));
    // A request that went away may come again, and is news again then.
    for (const from of toldRequests.current) if (!waiting.has(from)) toldRequests.current.delete(from);
    for (const from of waiting) {
      if (toldRequests.current.has(from)) continue;
      toldRequests.current.add(from);
      if (hidden()) tell({ title: `@${from}`, body: `@${from} wants to pair`, extra: { thread: from, from } });
    }
  }, [requests, tell]);

  useEffect(() => {
    for (const call of missed) {
      tellOnce(`missed:${call.callId}`, { title: `@${call.from}`, body: `Missed call from @${call.from}`, extra: { thread: call.from, from: call.from } }, true);
    }
  }, [missed, tellOnce]);

  useEffect(() => {
    if (!incomingCall) return;
    const { callId, from } = incomingCall;
    tellOnce(`call:${callId}`, {
      title: `@${from}`,
      body: `@${from} is calling`,
      extra: { call: callId, from },
      actions: [{ id: 'answer', label: 'Answer' }],
    });
  }, [incomingCall, tellOnce]);

  // The Answer button answers the call it was raised for, if that one is still ringing.
  const ringing = useRef(incomingCall);
  ringing.current = incomingCall;
  const answer = useRef(onAnswer);
  answer.current = onAnswer;
  useEffect(
    () =>
      notifications.registerAction('answer', (extra) => {
        if (ringing.current && extra.call === ringing.current.callId) answer.current();
      }),
    [notifications],
  );

  useEffect(() => {
    if (guestToast) tellOnce(`guest:${guestToast.id}`, { title: `@${guestToast.from}`, body: guestToast.text, extra: { thread: guestToast.from, from: guestToast.from } });
  }, [guestToast, tellOnce]);

  useEffect(() => {
    for (const handoff of handoffs) {
      tellOnce(`handoff:${handoff.handoffId}`, {
        title: `@${handoff.from}`,
        body: `Handoff from @${handoff.from}: ${handoff.summary}`.slice(0, 140),
        extra: { thread: handoff.from, from: handoff.from },
      });
    }
  }, [handoffs, tellOnce]);
}
