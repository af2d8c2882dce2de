import { useCallback, useEffect, useRef, useState } from 'react';

import { useServices } from '../../api/AppServices';
import { rememberedHandle } from './rememberedHandle';

/** How long the splash waits for the start-up check before it says why it is stuck. */
export const STARTUP_DEADLINE_MS = 5_000;

/** What the start-up was waiting on when its deadline passed. */
export type StartupWait = 'backend' | 'service';

export interface StartupState {
  loading: boolean;
  /** Set once the deadline passed with the check unfinished; the check still lands if it finishes. */
  stuckOn: StartupWait | null;
  /** Drops the stuck check and starts it again. */
  retry(): void;
  /** Drops the stuck check and goes to the sign-in screen. */
  skipToSignIn(): void;
}

/**
 * The start-up check: the backend's stored sign-in, else a remembered handle that still gets a token.
 * `onHandle` receives the handle that opens the main layout.
 */
export function useStartup(onHandle: (handle: string) => void): StartupState {
  const { client } = useServices();
  const [loading, setLoading] = useState(true);
  const [stuckOn, setStuckOn] = useState<StartupWait | null>(null);
  const [attempt, setAttempt] = useState(0);
  // Only the latest attempt may end the splash; a dropped one changes nothing when it finishes.
  const current = useRef(0);
  const latest = useRef(onHandle);
  latest.current = onHandle;

  useEffect(() => {
    const mine = ++current.current;
    const live = () => current.current === mine;
    let waitingOn: StartupWait = 'backend';
    const deadline = setTimeout(() => {
      if (live()) setStuckOn(waitingOn);
    }, STARTUP_DEADLINE_MS);
    const finish = (handle: string | null) => {
      if (!live()) return;
      clearTimeout(deadline);
      current.current += 1;
      if (handle) latest.current(handle);
      setStuckOn(null);
      setLoading(false);
    };
    void (async () => {
      const status = await client.checkAuth();
      if (!live()) return;
      if (status.authenticated && status.handle) {
        client.setHandle(status.handle);
        finish(status.handle);
        return;
      }
      const remembered = rememberedHandle();
      if (remembered) {
        waitingOn = 'service';
        client.setHandle(remembered);
        const issued = await client.quickAuth(remembered);
        if (!live()) return;
        if (issued) {
          finish(client.getHandle());
          return;
        }
        // A remembered handle never opens the main layout without a token.
        client.setHandle(null);
      }
      finish(null);
    })();
    return () => {
      clearTimeout(deadline);
      if (live()) current.current += 1;
    };
  }, [client, attempt]);

  const retry = useCallback(() => {
    setStuckOn(null);
    setAttempt((n) => n + 1);
  }, []);

  const skipToSignIn = useCallback(() => {
    current.current += 1;
    // The dropped check may have set the remembered handle; the sign-in screen starts with none.
    client.setHandle(null);
    setStuckOn(null);
    setLoading(false);
  }, [client]);

  return { loading, stuckOn, retry, skipToSignIn };
}
