import { useCallback, useEffect, useRef, useState } from 'react';

import type { GuestMessage, LiveSessionState } from './liveRecords';
import { useServices } from './AppServices';

export const SESSION_POLL_MS = 3_000;

/** A message the user sent into the target's session, and when. */
export interface SentGuestMessage {
  text: string;
  sentAt: number;
}

export interface LiveSession {
  /** The last answer; null until the first one. */
  state: LiveSessionState | null;
  received: GuestMessage[];
  sent: SentGuestMessage[];
  sending: boolean;
  error: string | null;
  /** Sends the text into the target's session; true when it went. */
  send(text: string): Promise<boolean>;
}

/**
 * Follows the target's shared session every 3 s, and the guest messages addressed to the user: each
 * new one is shown once (polls may overlap when the service is slow) and acknowledged, so the root's
 * toast stops bringing it back.
 */
export function useLiveSession(target: string): LiveSession {
  const { client } = useServices();
  const [state, setState] = useState<LiveSessionState | null>(null);
  const [received, setReceived] = useState<GuestMessage[]>([]);
  const [sent, setSent] = useState<SentGuestMessage[]>([]);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const seen = useRef(new Set<string>());

  useEffect(() => {
    let stopped = false;
    seen.current = new Set();
    const poll = async () => {
      const [session, messages] = await Promise.all([client.getLiveSession(target), client.getGuestMessages(false)]);
      if (stopped) return;
      setState(session);
      const fresh = messages.filter((m) => !seen.current.has(m.id));
      if (fresh.length === 0) return;
      fresh.forEach((m) => seen.current.add(m.id));
      setReceived((list) => [...list, ...fresh]);
      // Exactly the ids shown: one that arrived after this read stays pending for the next.
      void client.acknowledgeGuestMessages(fresh.map((m) => m.id));
    };
    void poll();
    const timer = setInterval(() => void poll(), SESSION_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [client, target]);

  const busy = useRef(false);
  const send = useCallback(
    async (input: string) => {
      const text = input.trim();
      if (text === '' || busy.current) return false;
      busy.current = true;
      setSending(true);
      setError(null);
      const ok = await client.sendGuestMessage(target, text);
      if (ok) setSent((list) => [...list, { text, sentAt: Date.now() }]);
      else setError('Failed to send');
      busy.current = false;
      setSending(false);
      return ok;
    },
    [client, target],
  );

  return { state, received, sent, sending, error, send };
}
