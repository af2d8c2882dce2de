import { useCallback, useEffect, useMemo, useReducer } from 'react';

import { useReadsWhileStreamDown, useStreamEvent } from '../../api/MessageStreamHooks';
import type { CallService } from './CallService';
import { incomingCallReducer, missedFrom, NO_CALLS, type MissedCall } from './incomingCallState';
import type { IncomingCall } from './types';

export const INCOMING_CHECK_MS = 10_000;

export interface IncomingCalls {
  incomingCall: IncomingCall | null;
  /** Calls nobody answered, until the caller's conversation is opened. */
  missedCalls: MissedCall[];
  missedFrom: ReadonlySet<string>;
  /** Hands the announced call to the call screen. */
  answer(): void;
  /** Declines; the banner stays when the request did not go out. */
  decline(): Promise<void>;
  clear(): void;
  /** The user opened `peer`'s conversation: their missed calls are seen. */
  seen(peer: string): void;
}

/**
 * Announces calls to the user. The stream's `call` event rings at once and its `call_ended` takes the
 * banner down (a caller's cancel or a call nobody answered leaves a missed call). While no stream is
 * open the service is asked every 10 s, and once whenever a stream opens, except on the call screen
 * (`screenType` "call"); the timer starts afresh with each change of screen type. A check that no
 * longer lists the ringing call takes its banner down. `onAnswer` opens the call screen for the call.
 */
export function useIncomingCall(
  service: CallService,
  handle: string | null,
  screenType: string,
  onAnswer: (call: IncomingCall) => void,
): IncomingCalls {
  const [state, dispatch] = useReducer(incomingCallReducer, NO_CALLS);

  useEffect(() => {
    service.setHandle(handle);
    dispatch({ type: 'reset' });
  }, [service, handle]);

  const signedIn = handle !== null;
  useStreamEvent('call', signedIn, (event) => dispatch({ type: 'ring', call: { callId: event.callId, from: event.from } }));
  useStreamEvent('call_ended', signedIn, (event) => dispatch({ type: 'ended', callId: event.callId, reason: event.reason }));

  const check = useCallback(() => {
    const asked = handle;
    void service.readIncoming().then((read) => {
      // An answer for an earlier sign-in, or one that could not tell, changes nothing.
      if (read.known && service.currentHandle() === asked) dispatch({ type: 'checked', call: read.call });
    });
  }, [service, handle]);
  useReadsWhileStreamDown(signedIn && screenType !== 'call', INCOMING_CHECK_MS, check, screenType);

  const incomingCall = state.ringing;
  const answer = useCallback(() => {
    if (!incomingCall) return;
    onAnswer(incomingCall);
    dispatch({ type: 'handled', callId: incomingCall.callId });
  }, [incomingCall, onAnswer]);

  const decline = useCallback(async () => {
    if (!incomingCall) return;
    // A newer call that arrived while declining keeps its banner.
    if (await service.reject(incomingCall.callId)) dispatch({ type: 'handled', callId: incomingCall.callId });
  }, [incomingCall, service]);

  const clear = useCallback(() => dispatch({ type: 'clear' }), []);
  const seen = useCallback((peer: string) => dispatch({ type: 'seen', peer }), []);
  const missed = useMemo(() => missedFrom(state.missed), [state.missed]);

  return { incomingCall, missedCalls: state.missed, missedFrom: missed, answer, decline, clear, seen };
}
