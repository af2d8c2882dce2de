import { useEffect, useRef } from 'react';

import type { MessageStream } from '../../service/MessageStream';

/** Keeps the message stream connected while a handle is known; live notices call `onLive`. */
export function useMessageStream(stream: MessageStream, handle: string | null, onLive: () => void): void {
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
