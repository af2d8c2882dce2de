// React's view of the message stream's named events and its connection state. A feature takes its news
// from the stream while one is open and falls back to reading the service on a timer while none is.
import { useCallback, useEffect, useRef, useSyncExternalStore } from 'react';

import { useServices } from './AppServices';
import type { StreamEventKind } from './MessageStreamEvents';
import type { StreamEventHandler } from './MessageStream';

/** Whether a stream is open now. */
export function useStreamConnected(): boolean {
  const { stream } = useServices();
  const subscribe = useCallback((changed: () => void) => stream.onConnectionChange(changed), [stream]);
  return useSyncExternalStore(subscribe, () => stream.connected);
}

/** Runs `handler` (the latest one given) for each `kind` event while `active`. */
export function useStreamEvent<K extends StreamEventKind>(kind: K, active: boolean, handler: StreamEventHandler<K>): void {
  const { stream } = useServices();
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!active) return undefined;
    return stream.subscribe(kind, (event) => latest.current(event));
  }, [stream, kind, active]);
}

/**
 * While `active`: `read` every `everyMs` as long as no stream is open, and once each time one opens
 * (what happened while none was open may not all be replayed). `restartKey` starts the timer afresh
 * when it changes. Reads that are due at other moments (at start, say) are the caller's.
 */
export function useReadsWhileStreamDown(active: boolean, everyMs: number, read: () => void, restartKey?: unknown): void {
  const connected = useStreamConnected();
  const latest = useRef(read);
  latest.current = read;
  const wasConnected = useRef(connected);

  useEffect(() => {
    const opened = connected && !wasConnected.current;
    wasConnected.current = connected;
    if (!active) return undefined;
    if (connected) {
      if (opened) latest.current();
      return undefined;
    }
    const timer = setInterval(() => latest.current(), everyMs);
    return () => clearInterval(timer);
  }, [active, connected, everyMs, restartKey]);
}
