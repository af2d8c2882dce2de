import { useCallback, useEffect, useRef, useState } from 'react';

import { useServices } from '../../api/AppServices';
import { useReadsWhileStreamDown, useStreamEvent } from '../../api/MessageStreamHooks';
import { guestToastText } from './handoffText';

export const GUEST_POLL_MS = 5_000;
export const TOAST_SHOWN_MS = 5_000;

export interface GuestToastState {
  text: string;
  /** Who sent the message; a click opens their session. */
  from: string;
}

/**
 * The newest guest message addressed to the user, shown for 5 s. Each `guest_message` event shows its
 * message at once. While no stream is open and the user is paired, the pending messages are read every
 * 5 s (the first read 5 s after pairing, and once whenever a stream opens) without acknowledging, so
 * that they keep coming back until a screen that shows them acknowledges them.
 */
export function useGuestToast(handle: string | null, paired: boolean): [GuestToastState | null, () => void] {
  const { client } = useServices();
  const [toast, setToast] = useState<GuestToastState | null>(null);
  const clears = useRef(new Set<ReturnType<typeof setTimeout>>());
  const generation = useRef(0);

  const show = useCallback((from: string, message: string) => {
    setToast({ text: guestToastText(from, message), from });
    const clear = setTimeout(() => {
      clears.current.delete(clear);
      setToast(null);
    }, TOAST_SHOWN_MS);
    clears.current.add(clear);
  }, []);

  const hide = useCallback(() => {
    generation.current += 1;
    clears.current.forEach(clearTimeout);
    clears.current.clear();
    setToast(null);
  }, []);

  // Leaving the sign-in or the pair takes the toast down, and drops reads still on their way.
  useEffect(() => hide, [handle, paired, hide]);

  const poll = useCallback(() => {
    const mine = generation.current;
    void client.getGuestMessages(false).then((messages) => {
      const newest = messages[messages.length - 1];
      if (generation.current === mine && newest) show(newest.from, newest.message);
    });
  }, [client, show]);
  useReadsWhileStreamDown(handle !== null && paired, GUEST_POLL_MS, poll);
  useStreamEvent('guest_message', handle !== null, (event) => show(event.from, event.message));

  const dismiss = useCallback(() => setToast(null), []);
  return [toast, dismiss];
}
