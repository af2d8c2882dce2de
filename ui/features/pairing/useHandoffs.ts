import { useCallback, useEffect, useRef, useState } from 'react';

import { toAcceptedHandoff, type AcceptedHandoff, type PendingHandoff } from '../../api/liveRecords';
import { useServices } from '../../api/AppServices';
import { useReadsWhileStreamDown, useStreamEvent } from '../../api/MessageStreamHooks';

export const HANDOFF_POLL_MS = 30_000;

export interface Handoffs {
  pending: PendingHandoff[];
  accepted: AcceptedHandoff | null;
  accept(handoffId: string): void;
  skip(handoffId: string): void;
  dismissAccepted(): void;
}

/**
 * Work that peers passed to the user: read at once while signed in, then added as each `handoff` event
 * arrives (an event without the summary has the list read for it). While no stream is open the list is
 * read every 30 s, and once whenever one opens. Accepting keeps the row unless the service confirms with
 * the handed-over context; skipping removes it whatever the answer. Removals are local; the next read
 * replaces the list with the service's.
 */
export function useHandoffs(handle: string | null): Handoffs {
  const { client } = useServices();
  const [pending, setPending] = useState<PendingHandoff[]>([]);
  const [accepted, setAccepted] = useState<AcceptedHandoff | null>(null);
  const generation = useRef(0);

  const read = useCallback(() => {
    const mine = generation.current;
    void client.getPendingHandoffs().then((list) => {
      if (generation.current === mine) setPending(list);
    });
  }, [client]);

  useEffect(() => {
    generation.current += 1;
    setPending([]);
    setAccepted(null);
    if (handle) read();
  }, [handle, read]);
  useReadsWhileStreamDown(handle !== null, HANDOFF_POLL_MS, read);
  useStreamEvent('handoff', handle !== null, (event) => {
    const { handoffId, from, summary } = event;
    setPending((list) => (list.some((h) => h.handoffId === handoffId) ? list : [...list, { handoffId, from, summary: summary ?? '' }]));
    if (summary === null) read();
  });

  const remove = (handoffId: string) => setPending((list) => list.filter((h) => h.handoffId !== handoffId));

  const accept = useCallback(
    (handoffId: string) =>
      void client.acceptHandoff(handoffId).then((outcome) => {
        const card = outcome.success ? toAcceptedHandoff(outcome) : null;
        if (!card) return;
        setAccepted(card);
        remove(handoffId);
      }),
    [client],
  );
  const skip = useCallback((handoffId: string) => void client.declineHandoff(handoffId).then(() => remove(handoffId)), [client]);
  const dismissAccepted = useCallback(() => setAccepted(null), []);
  return { pending, accepted, accept, skip, dismissAccepted };
}
