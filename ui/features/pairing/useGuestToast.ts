import { useCallback, useEffect, useState } from 'react';

import { useServices } from '../../api/AppServices';
import { guestToastText } from './handoffText';

export const GUEST_POLL_MS = 5_000;
export const TOAST_SHOWN_MS = 5_000;

/**
 * The newest guest message addressed to the user, while signed in and paired: polled every 5 s
 * (the first poll 5 s after pairing) without acknowledging, so that pending messages keep coming back
 * until a screen that shows them acknowledges them. Each poll that shows a message clears it 5 s later.
 */
export function useGuestToast(handle: string | null, paired: boolean): [string | null, () => void] {
  const { client } = useServices();
  const [toast, setToast] = useState<string | null>(null);

  useEffect(() => {
    if (!handle || !paired) return;
    let stopped = false;
    const clears = new Set<ReturnType<typeof setTimeout>>();
    const poll = async () => {
      const messages = await client.getGuestMessages(false);
      const newest = messages[messages.length - 1];
      if (stopped || !newest) return;
      setToast(guestToastText(newest.from, newest.message));
      const clear = setTimeout(() => {
        clears.delete(clear);
        setToast(null);
      }, TOAST_SHOWN_MS);
      clears.add(clear);
    };
    const timer = setInterval(() => void poll(), GUEST_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
      clears.forEach(clearTimeout);
      setToast(null);
    };
  }, [client, handle, paired]);

  const dismiss = useCallback(() => setToast(null), []);
  return [toast, dismiss];
}
