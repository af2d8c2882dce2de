import { useCallback, useEffect, useState } from 'react';

import { toAcceptedHandoff, type AcceptedHandoff, type PendingHandoff } from '../../api/liveRecords';
import { useServices } from '../../api/AppServices';

export const HANDOFF_POLL_MS = 30_000;

export interface Handoffs {
  pending: PendingHandoff[];
  accepted: AcceptedHandoff | null;
  accept(handoffId: string): void;
  skip(handoffId: string): void;
  dismissAccepted(): void;
}

/**
 * Work that peers passed to the user: read at once and every 30 s while signed in. Accepting keeps the
 * row unless the service confirms with the handed-over context; skipping removes it whatever the answer.
 * Removals are local; the next read replaces the list with the service's.
 */
export function useHandoffs(handle: string | null): Handoffs {
  const { client } = useServices();
  const [pending, setPending] = useState<PendingHandoff[]>([]);
  const [accepted, setAccepted] = useState<AcceptedHandoff | null>(null);

  useEffect(() => {
    setPending([]);
    setAccepted(null);
    if (!handle) return;
    let stopped = false;
    const read = () =>
      void client.getPendingHandoffs().then((list) => {
        if (!stopped) setPending(list);
      });
    read();
    const timer = setInterval(read, HANDOFF_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [client, handle]);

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
