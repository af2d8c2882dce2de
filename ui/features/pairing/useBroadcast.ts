import { useCallback, useEffect, useState } from 'react';

import { useServices } from '../../api/AppServices';

export interface Broadcast {
  isLive: boolean;
  goLive(): void;
  stopLive(): void;
}

/** The roster's Go Live / Stop Live: a room id coming back means live; the room id itself is not kept. */
export function useBroadcast(handle: string | null): Broadcast {
  const { client } = useServices();
  const [isLive, setIsLive] = useState(false);
  useEffect(() => setIsLive(false), [handle]);
  const goLive = useCallback(() => void client.startBroadcast().then((roomId) => setIsLive(roomId !== null)), [client]);
  const stopLive = useCallback(() => void client.stopBroadcast().then(() => setIsLive(false)), [client]);
  return { isLive, goLive, stopLive };
}
