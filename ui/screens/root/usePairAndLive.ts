import { useCallback, useState } from 'react';

import type { ServiceClient } from '../../service/ServiceClient';
import type { PairStatus } from '../../service/liveRecords';

export interface PairAndLive {
  pairStatus: PairStatus;
  /** The pairing partner when paired with someone named, else null. */
  partner: string | null;
  isLive: boolean;
  pair(handle: string): void;
  unpair(): void;
  goLive(): void;
  stopLive(): void;
}

/**
 * The roster's pair and broadcast actions through the client's operations. The pairing and sharing
 * loops that keep these fresh come with the live-session screens.
 */
export function usePairAndLive(client: ServiceClient): PairAndLive {
  const [pairStatus, setPairStatus] = useState<PairStatus>({ paired: false });
  const [isLive, setIsLive] = useState(false);
  const pair = useCallback((handle: string) => void client.startPair(handle).then(setPairStatus), [client]);
  const unpair = useCallback(() => void client.stopPair().then(() => setPairStatus({ paired: false })), [client]);
  const goLive = useCallback(() => void client.startBroadcast().then((roomId) => setIsLive(roomId !== null)), [client]);
  const stopLive = useCallback(() => void client.stopBroadcast().then(() => setIsLive(false)), [client]);
  const partner = pairStatus.paired && typeof pairStatus.partner === 'string' && pairStatus.partner !== '' ? pairStatus.partner : null;
  return { pairStatus, partner, isLive, pair, unpair, goLive, stopLive };
}
