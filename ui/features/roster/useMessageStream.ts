import { useEffect, useRef } from 'react';

import { useServices } from '../../api/AppServices';

/**
 * Keeps the message stream connected while a handle is known; live notices call `onLive`. The roster
 * runs it as its push channel between polls; an open conversation reads the same stream.
 */
export function useMessageStream(handle: string | null, onLive: () => void): void {
  const { stream } = useServices();
  const latest = useRef(onLive);
  latest.current = onLive;

  useEffect(() => {
    if (!handle) return undefined;
    stream.init(handle);
    stream.connectSSE();
    stream.setLiveCallback(() => latest.current());
    return () => {
      stream.setLiveCallback(null);
      stream.stop();
    };
  }, [stream, handle]);
}
