import { useEffect } from 'react';

import { useServices } from '../api/AppServices';
import { startPresencePublishing } from './publishing';

/** Runs the presence cadence while a handle is known; a new handle starts a fresh cycle. */
export function usePresencePublishing(handle: string | null): void {
  const { client, codingContext, privacy } = useServices();
  useEffect(() => {
    if (!handle) return undefined;
    const publisher = {
      updatePresence: (payload?: Parameters<typeof client.updatePresence>[0]) => client.updatePresence(payload),
      goOffline: async () => {
        await client.authenticatedRequest('POST', '/v2/presence', { action: 'offline' }).catch(() => undefined);
      },
    };
    return startPresencePublishing(publisher, codingContext, { window, document }, privacy);
  }, [client, codingContext, privacy, handle]);
}
