import { useCallback, useEffect, useRef } from 'react';

import { useServices } from '../../api/AppServices';
import { mayShareSession } from '../../presence/privacy';
import { sharedSessionFields } from './sharing';

export const SHARE_EVERY_MS = 10_000;
export const SHARED_TURNS = 15;

/**
 * Publishes the user's latest agent turns while signed in and paired, at once and every 10 s, unless the
 * privacy settings keep the session in (invisible, paused, or a hidden project: then a shared session
 * is taken down). Leaving the paired state stops the loop and takes the session down on the service.
 * The returned function takes it down now; sign-out calls it while the client still knows who is
 * signed in.
 */
export function useSessionSharing(handle: string | null, paired: boolean): () => Promise<void> {
  const { client, codingContext, privacy } = useServices();
  const sharing = useRef(false);

  useEffect(() => {
    if (!handle || !paired) return;
    let stopped = false;
    const tick = async () => {
      const [profile, turns] = await Promise.all([codingContext.profile(), codingContext.recentTurns(SHARED_TURNS)]);
      // A tick that finishes after the pair ended must not publish the session again.
      if (stopped || !profile) return;
      if (!mayShareSession(privacy.current(), profile.active_project, Date.now())) {
        if (sharing.current) {
          sharing.current = false;
          await client.stopLiveSession();
        }
        return;
      }
      sharing.current = true;
      await client.shareLiveSession(turns, sharedSessionFields(profile));
    };
    void tick();
    const timer = setInterval(() => void tick(), SHARE_EVERY_MS);
    const unsubscribe = privacy.subscribe(() => void tick());
    return () => {
      stopped = true;
      unsubscribe();
      clearInterval(timer);
      if (sharing.current) {
        sharing.current = false;
        void client.stopLiveSession();
      }
    };
  }, [client, codingContext, privacy, handle, paired]);

  return useCallback(async () => {
    if (!sharing.current) return;
    sharing.current = false;
    await client.stopLiveSession();
  }, [client]);
}
