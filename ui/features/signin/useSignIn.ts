import { useCallback, useEffect, useRef, useState } from 'react';

import type { NativeBridge } from '../../bridge/native';
import { setWindowAbove } from '../../bridge/shell';
import { useServices } from '../../api/AppServices';
import { rememberHandle } from './rememberedHandle';

export const SIGN_IN_MARK_MS = 90_000;
export const SIGN_IN_POLL_MS = 2_000;

export interface SignInState {
  signingIn: boolean;
  signInTimedOut: boolean;
  /** The latest attempt's sign-in address when no browser could be opened at it. */
  unopenedAddress: string | null;
  /** The latest attempt's sign-in address, opened in the browser or not. */
  address: string | null;
  startSignIn(): void;
  /** Stops waiting for the browser: the screen is as before the click. */
  cancelSignIn(): void;
}

/** The window steps back while the user works in the browser, and is on top again once done. */
function keepAbove(bridge: NativeBridge, above: boolean): void {
  // Outside the app's window (tests, a page without the bridge) there is nothing to raise or lower.
  void Promise.resolve()
    .then(() => setWindowAbove(bridge, above))
    .catch(() => undefined);
}

/**
 * The browser sign-in: each click opens the browser and restarts its own 90 s mark; one 2 s poll of the
 * stored sign-in runs from the first click until the sign-in lands, across marks and retries.
 */
export function useSignIn(onSignedIn: (handle: string) => void): SignInState {
  const { client, bridge } = useServices();
  const [signingIn, setSigningIn] = useState(false);
  const [signInTimedOut, setSignInTimedOut] = useState(false);
  const [unopenedAddress, setUnopenedAddress] = useState<string | null>(null);
  const [address, setAddress] = useState<string | null>(null);
  const mark = useRef<ReturnType<typeof setTimeout> | null>(null);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const latest = useRef(onSignedIn);
  latest.current = onSignedIn;

  const stopTimers = useCallback(() => {
    if (mark.current !== null) clearTimeout(mark.current);
    if (poll.current !== null) clearInterval(poll.current);
    mark.current = null;
    poll.current = null;
  }, []);

  useEffect(
    () => () => {
      if (poll.current !== null) keepAbove(bridge, true);
      stopTimers();
    },
    [bridge, stopTimers],
  );

  const startSignIn = useCallback(() => {
    setSignInTimedOut(false);
    setSigningIn(true);
    setUnopenedAddress(null);
    setAddress(null);
    keepAbove(bridge, false);
    void client.login().then((outcome) => {
      setAddress(outcome.address ?? null);
      setUnopenedAddress(outcome.success ? null : (outcome.address ?? null));
    });
    if (mark.current !== null) clearTimeout(mark.current);
    mark.current = setTimeout(() => {
      mark.current = null;
      setSignInTimedOut(true);
    }, SIGN_IN_MARK_MS);
    if (poll.current !== null) return;
    const current = setInterval(() => {
      void client.checkAuth().then((status) => {
        // A slow answer may arrive after another one already completed the sign-in.
        if (poll.current !== current || !status.authenticated || !status.handle) return;
        stopTimers();
        keepAbove(bridge, true);
        client.setHandle(status.handle);
        rememberHandle(status.handle);
        setSigningIn(false);
        setSignInTimedOut(false);
        latest.current(status.handle);
      });
    }, SIGN_IN_POLL_MS);
    poll.current = current;
  }, [client, bridge, stopTimers]);

  const cancelSignIn = useCallback(() => {
    stopTimers();
    keepAbove(bridge, true);
    setSigningIn(false);
    setSignInTimedOut(false);
    setUnopenedAddress(null);
    setAddress(null);
  }, [bridge, stopTimers]);

  return { signingIn, signInTimedOut, unopenedAddress, address, startSignIn, cancelSignIn };
}
