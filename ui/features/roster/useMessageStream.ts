import { useEffect, useRef } from 'react';

import { useServices } from '../../api/AppServices';

/** Keeps the message stream connected while a handle is known; live notices call `onLive`. */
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
