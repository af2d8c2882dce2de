import { useEffect, useState } from 'react';

import type { AuthStatus } from '../bridge/commands';
import { invoke } from '../bridge/invoke';
import { markReady } from './readyMark';
import { SignInStatus } from './SignInStatus';
import { Splash } from './Splash';

const SIGNED_OUT: AuthStatus = { authenticated: false, handle: null, token: null };

/** Shows the splash while the stored sign-in is read, then whether one is stored. */
export function FoundationRoot() {
  const [status, setStatus] = useState<AuthStatus | null>(null);

  useEffect(() => {
    let stopped = false;
    invoke('check_auth_status')
      .then((answer) => !stopped && setStatus(answer))
      .catch(() => !stopped && setStatus(SIGNED_OUT));
    return () => {
      stopped = true;
    };
  }, []);

  useEffect(() => {
    if (status !== null) markReady();
  }, [status]);

  if (status === null) return <Splash />;
  return (
    <SignInStatus
      status={status}
      onSignOut={() => {
        invoke('logout')
          .then(() => setStatus(SIGNED_OUT))
          .catch((error: unknown) => console.warn('logout error:', error));
      }}
    />
  );
}
