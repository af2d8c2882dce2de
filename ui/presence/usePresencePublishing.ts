import { useEffect } from 'react';

import { useServices } from '../api/AppServices';
import { startPresencePublishing } from './publishing';

/** Runs the presence cadence while a handle is known; a new handle starts a fresh cycle. */
export function usePresencePublishing(handle: string | null): void {
  const { client, codingContext } = useServices();
  useEffect(() => {
    if (!handle) return undefined;
    return startPresencePublishing(client, codingContext);
  }, [client, codingContext, handle]);
}
