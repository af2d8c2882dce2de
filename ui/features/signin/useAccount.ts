import { useCallback, useEffect, useRef, useState } from 'react';

import { useServices } from '../../api/AppServices';
import { forgetHandle } from './rememberedHandle';
import { useSignIn, type SignInState } from './useSignIn';
import { useSignInExpiry } from './useSignInExpiry';
import { useStartup, type StartupState } from './useStartup';

export interface Account {
  startup: StartupState;
  signIn: SignInState;
  /** The last sign-in ended because the service no longer knew it. */
  expired: boolean;
  /** The last sign-out forgot the sign-in here, but the service could not be reached to end it. */
  signedOutHereOnly: boolean;
  /** The service's host, as the splash and the sign-in screen name it. */
  serviceHost: string;
  /** Ends the sign-in on the service, signs out with the backend and forgets the handle. */
  signOut(): Promise<void>;
}

function hostOf(origin: string): string {
  try {
    return new URL(origin).hostname;
  } catch {
    return origin;
  }
}

/**
 * How the signed-in handle comes and goes: the start-up check, the browser sign-in, a sign-in the
 * service no longer knows, and signing out. `setHandle` receives each change; `onSignedOut` runs when
 * the handle is gone.
 */
export function useAccount(handle: string | null, setHandle: (handle: string | null) => void, onSignedOut: () => void): Account {
  const { client } = useServices();
  const latest = useRef(onSignedOut);
  latest.current = onSignedOut;

  const signIn = useSignIn(setHandle);
  const startup = useStartup(setHandle);

  const leave = useCallback(() => {
    forgetHandle();
    setHandle(null);
    latest.current();
  }, [setHandle]);

  // A sign-in the service no longer knows ends here, back on the sign-in screen with the reason.
  const expired = useSignInExpiry(handle, leave);

  const [signedOutHereOnly, setSignedOutHereOnly] = useState(false);
  useEffect(() => {
    if (handle) setSignedOutHereOnly(false);
  }, [handle]);

  const signOut = useCallback(async () => {
    const { revoked } = await client.logout();
    setSignedOutHereOnly(!revoked);
    leave();
  }, [client, leave]);

  return { startup, signIn, expired, signedOutHereOnly, serviceHost: hostOf(client.origin), signOut };
}
