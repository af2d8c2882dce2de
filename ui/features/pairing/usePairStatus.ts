import { useCallback, useEffect, useState } from 'react';

import type { PairStatus } from '../../api/liveRecords';
import { useServices } from '../../api/AppServices';

export const PAIR_POLL_MS = 30_000;
const UNPAIRED: PairStatus = { paired: false };

export interface Pairing {
  status: PairStatus;
  /** The partner when paired with someone named, else null. */
  partner: string | null;
  pair(peer: string): void;
  unpair(): void;
}

/** The pairing state while signed in: read at once and every 30 s, and replaced by the roster's actions. */
export function usePairStatus(handle: string | null): Pairing {
  const { client } = useServices();
  const [status, setStatus] = useState<PairStatus>(UNPAIRED);

  useEffect(() => {
    setStatus(UNPAIRED);
    if (!handle) return;
    let stopped = false;
    const read = () =>
      void client.getPairStatus().then((answer) => {
        if (!stopped) setStatus(answer);
      });
    read();
    const timer = setInterval(read, PAIR_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [client, handle]);

  const pair = useCallback((peer: string) => void client.startPair(peer).then(setStatus), [client]);
  const unpair = useCallback(() => void client.stopPair().then(() => setStatus(UNPAIRED)), [client]);
  const partner = status.paired && status.partner ? status.partner : null;
  return { status, partner, pair, unpair };
}
