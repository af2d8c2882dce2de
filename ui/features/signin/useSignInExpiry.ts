import { useEffect, useRef, useState } from 'react';

import { useServices } from '../../api/AppServices';

/**
 * Watches for the service refusing to renew the sign-in (expired beyond renewal, revoked, or a service
 * that lost its accounts). Retrying cannot help, so the stored sign-in is forgotten and `onExpired`
 * leaves the main layout. Answers whether the last sign-in ended that way, until a new one lands.
 */
export function useSignInExpiry(handle: string | null, onExpired: () => void): boolean {
  const { client } = useServices();
  const [expired, setExpired] = useState(false);
  const latest = useRef(onExpired);
  latest.current = onExpired;

  useEffect(() => {
    if (!handle) return undefined;
    setExpired(false);
    let done = false;
    const expire = () => {
      if (done) return;
      done = true;
      setExpired(true);
      latest.current();
      void client.logout();
    };
    const unsubscribe = client.onSignInRefused(expire);
    if (client.signInRefused()) expire();
    return unsubscribe;
  }, [client, handle]);

  return expired;
}
