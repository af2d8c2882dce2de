import { useEffect } from 'react';

import type { ServiceClient } from '../service/ServiceClient';
import { startPresencePublishing } from './publishing';

/** Runs the presence cadence while a handle is known; a new handle starts a fresh cycle. */
export function usePresencePublishing(client: ServiceClient, handle: string | null): void {
  useEffect(() => {
    if (!handle) return undefined;
    return startPresencePublishing(client);
  }, [client, handle]);
}
