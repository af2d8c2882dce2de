import { useCallback, useEffect, useMemo, useReducer, useRef } from 'react';

import type { PairStatus } from '../../api/liveRecords';
import { useReadsWhileStreamDown, useStreamEvent } from '../../api/MessageStreamHooks';
import { useServices } from '../../api/AppServices';
import { IDLE, pairReducer, type AskedPair, type PairRequest } from './pairState';

export const PAIR_POLL_MS = 30_000;

export interface Pairing {
  status: PairStatus;
  /** The partner when paired with someone named, else null. */
  partner: string | null;
  /** The user's own request, waiting or refused. */
  asked: AskedPair | null;
  /** Requests to the user, newest first. */
  requests: PairRequest[];
  pair(peer: string): void;
  /** Takes back the user's own request, or puts a refusal away. */
  cancelAsk(): void;
  accept(from: string): void;
  decline(from: string): void;
  unpair(): void;
  /** Ends the pairing or the user's waiting request, if any, and settles once the service has it. */
  leave(): Promise<void>;
}

/**
 * The pairing state while signed in: read at once, then on every change the stream announces. While no
 * stream is open it is read every 30 s, and once whenever one opens. A read that was on its way while
 * an event or an action changed the state is read again rather than applied: it may predate the change.
 */
export function usePairStatus(handle: string | null): Pairing {
  const { client } = useServices();
  const [state, dispatch] = useReducer(pairReducer, IDLE);
  // Counts changes from events and actions; a signed-in handle's reads and answers carry its generation.
  const changes = useRef(0);
  const generation = useRef(0);

  const read = useCallback(() => {
    const mine = generation.current;
    const before = changes.current;
    void client.getPairStatus().then((status) => {
      if (generation.current !== mine) return;
      if (changes.current !== before) read();
      else dispatch({ type: 'read', status });
    });
  }, [client]);

  useEffect(() => {
    generation.current += 1;
    dispatch({ type: 'reset' });
    if (handle) read();
  }, [handle, read]);
  useReadsWhileStreamDown(handle !== null, PAIR_POLL_MS, read);
  useStreamEvent('pair', handle !== null, (event) => {
    changes.current += 1;
    dispatch({ type: 'event', event });
  });

  // Runs an action's request and hands its answer over, unless the user signed out meanwhile.
  const act = useCallback(<T,>(request: Promise<T>, then: (answer: T) => void) => {
    const mine = generation.current;
    changes.current += 1;
    void request.then((answer) => {
      if (generation.current !== mine) return;
      changes.current += 1;
      then(answer);
    });
  }, []);

  const pair = useCallback(
    (peer: string) => {
      dispatch({ type: 'asking', peer });
      act(client.startPair(peer), (answer) => dispatch({ type: 'asked', peer, answer }));
    },
    [act, client],
  );
  const waiting = state.asked !== null && state.asked.refusal === null;
  const partnerRef = useRef(state.partner);
  partnerRef.current = state.partner;
  const waitingRef = useRef(waiting);
  waitingRef.current = waiting;
  const cancelAsk = useCallback(() => {
    dispatch({ type: 'stopped' });
    if (waiting) act(client.stopPair(), () => {});
  }, [act, client, waiting]);
  const accept = useCallback(
    (from: string) => act(client.startPair(from), (answer) => dispatch({ type: 'accepted', from, answer })),
    [act, client],
  );
  const decline = useCallback(
    (from: string) => {
      dispatch({ type: 'declining', from });
      act(client.declinePair(from), () => {});
    },
    [act, client],
  );
  const unpair = useCallback(() => act(client.stopPair(), () => dispatch({ type: 'stopped' })), [act, client]);

  // Signing out: nobody stays paired with (or asked by) someone who is gone.
  const leave = useCallback(async () => {
    if (!partnerRef.current && !waitingRef.current) return;
    changes.current += 1;
    await client.stopPair().catch(() => undefined);
    dispatch({ type: 'stopped' });
  }, [client]);

  const { partner, asked, requests } = state;
  const status = useMemo<PairStatus>(() => (partner ? { paired: true, partner } : { paired: false }), [partner]);
  return { status, partner, asked, requests, pair, cancelAsk, accept, decline, unpair, leave };
}
