import { useEffect } from 'react';

import { useServices } from '../api/AppServices';
import { startPresencePublishing } from './publishing';
import { startVisibilitySync } from './visibilitySync';

/** Runs the presence cadence and the visibility's copy on the service while a handle is known; a new handle starts a fresh cycle. */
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
    const stopPublishing = startPresencePublishing(publisher, codingContext, { window, document }, privacy);
    const stopVisibility = startVisibilitySync(privacy, {
      // No pause goes as 0 (a time long past): the request drops null fields, and a field left out
      // would leave the service's pause as it was.
      put: ({ invisible, pausedUntil }) => client.authenticatedRequest('PUT', '/account/privacy', { invisible, pausedUntil: pausedUntil ?? 0 }),
      now: () => Date.now(),
      setTimeout: (run, ms) => window.setTimeout(run, ms),
      clearTimeout: (id) => window.clearTimeout(id),
    });
    return () => {
      stopPublishing();
      stopVisibility();
    };
  }, [client, codingContext, privacy, handle]);
}
