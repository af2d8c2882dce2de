import { useCallback, useEffect, useRef, useState } from 'react';

import { useServices } from '../../api/AppServices';
import { useReadsWhileStreamDown, useStreamEvent } from '../../api/MessageStreamHooks';
import { guestToastText } from './handoffText';

export const GUEST_POLL_MS = 5_000;
export const TOAST_SHOWN_MS = 5_000;

export interface GuestToastState {
  /** The message's id: each is shown once. */
  id: string;
  text: string;
  /** Who sent the message; a click opens their session. */
  from: string;
}

/**
 * The newest guest message addressed to the user, shown for 5 s, each message once. Each
 * `guest_message` event shows its message at once. While no stream is open and the user is paired,
 * the pending messages are read every 5 s (the first read 5 s after pairing, and once whenever a
 * stream opens) without acknowledging: they stay pending until a screen that shows them acknowledges
 * them, but a message already toasted is not toasted again.
 */
export function useGuestToast(handle: string | null, paired: boolean): [GuestToastState | null, () => void] {
  const { client } = useServices();
  const [toast, setToast] = useState<GuestToastState | null>(null);
  const clears = useRef(new Set<ReturnType<typeof setTimeout>>());
  const generation = useRef(0);

  const toasted = useRef(new Set<string>());
  const show = useCallback((id: string, from: string, message: string) => {
    if (toasted.current.has(id)) return;
    toasted.current.add(id);
    setToast({ id, text: guestToastText(from, message), from });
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
      const newest = messages.filter((m) => !toasted.current.has(m.id)).at(-1);
      if (generation.current === mine && newest) show(newest.id, newest.from, newest.message);
    });
  }, [client, show]);
  useReadsWhileStreamDown(handle !== null && paired, GUEST_POLL_MS, poll);
  useStreamEvent('guest_message', handle !== null, (event) => show(event.id, event.from, event.message));

  const dismiss = useCallback(() => setToast(null), []);
  return [toast, dismiss];
}
