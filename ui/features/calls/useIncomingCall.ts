import { useCallback, useEffect, useState } from 'react';

import type { CallService } from './CallService';
import type { IncomingCall } from './types';

export const INCOMING_CHECK_MS = 10_000;

export interface IncomingCalls {
  incomingCall: IncomingCall | null;
  /** Hands the announced call to the call screen. */
  answer(): void;
  /** Declines; the banner stays when the request did not go out. */
  decline(): Promise<void>;
  clear(): void;
}

/**
 * Asks every 10 s whether someone is calling, except on the call screen (`screenType` "call"). The
 * timer starts afresh with each change of screen type, so the first check after leaving a call comes
 * 10 s later. A newer call replaces the banner; an answer of none leaves it, so a banner stays until
 * the user acts on it. `onAnswer` opens the call screen for the call.
 */
export function useIncomingCall(
  service: CallService,
  handle: string | null,
  screenType: string,
  onAnswer: (call: IncomingCall) => void,
): IncomingCalls {
  const [incomingCall, setIncomingCall] = useState<IncomingCall | null>(null);

  useEffect(() => {
    service.setHandle(handle);
  }, [service, handle]);

  useEffect(() => {
    if (!handle || screenType === 'call') return;
    let stopped = false;
    const timer = setInterval(() => {
      void service.checkIncoming().then((call) => {
        if (!stopped && call) setIncomingCall(call);
      });
    }, INCOMING_CHECK_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [service, handle, screenType]);

  const answer = useCallback(() => {
    if (!incomingCall) return;
    onAnswer(incomingCall);
    setIncomingCall(null);
  }, [incomingCall, onAnswer]);

  const decline = useCallback(async () => {
    if (!incomingCall) return;
    const declined = incomingCall;
    if (await service.reject(declined.callId)) {
      // A newer call that arrived while declining keeps its banner.
      setIncomingCall((current) => (current?.callId === declined.callId ? null : current));
    }
  }, [incomingCall, service]);

  const clear = useCallback(() => setIncomingCall(null), []);

  return { incomingCall, answer, decline, clear };
}
