import { useCallback, useEffect, useRef, useState } from 'react';

import { useServices } from '../../api/AppServices';
import type { AccountDeletion } from '../../api/types';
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
  /** The account was deleted from this app: the sign-in screen says so. */
  deleted: boolean;
  /** Ends the sign-in on the service, signs out with the backend and forgets the handle. */
  signOut(): Promise<void>;
  /** Deletes the account (the user typed `confirm` as their handle) and, when done, leaves as a sign-out does. */
  deleteAccount(confirm: string): Promise<AccountDeletion>;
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
  const [deleted, setDeleted] = useState(false);
  useEffect(() => {
    if (!handle) return;
    setSignedOutHereOnly(false);
    setDeleted(false);
  }, [handle]);

  const signOut = useCallback(async () => {
    const { revoked } = await client.logout();
    setSignedOutHereOnly(!revoked);
    leave();
  }, [client, leave]);

  const deleteAccount = useCallback(
    async (confirm: string) => {
      const outcome = await client.deleteAccount(confirm);
      if (outcome.deleted) {
        setSignedOutHereOnly(false);
        setDeleted(true);
        leave();
      }
      return outcome;
    },
    [client, leave],
  );

  return { startup, signIn, expired, signedOutHereOnly, deleted, serviceHost: hostOf(client.origin), signOut, deleteAccount };
}
