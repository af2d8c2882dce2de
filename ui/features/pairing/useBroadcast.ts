import { useCallback, useEffect, useRef, useState } from 'react';

import { useServices } from '../../api/AppServices';
import type { SessionTurn } from '../../bridge/commands';
import { mayShareSession } from '../../presence/privacy';
import { newTurns, roomText } from './broadcastOutput';

export const BROADCAST_EVERY_MS = 4_000;
export const BROADCAST_TURNS = 15;

export interface Broadcast {
  isLive: boolean;
  /** People watching now, as the room's stream says. */
  viewers: number;
  goLive(): void;
  stopLive(): void;
}

/**
 * The roster's Go Live / Stop Live. While live, the user's agent session goes into the room as it
 * happens: the last few turns when it starts, then each new turn (read every 4 s). The room's own
 * stream says how many watch.
 */
export function useBroadcast(handle: string | null): Broadcast {
  const { client, codingContext, privacy } = useServices();
  const [roomId, setRoomId] = useState<string | null>(null);
  const [viewers, setViewers] = useState(0);
  useEffect(() => setRoomId(null), [handle]);

  const goLive = useCallback(() => void client.startBroadcast().then(setRoomId), [client]);
  const stopLive = useCallback(() => void client.stopBroadcast().then(() => setRoomId(null)), [client]);

  const sent = useRef<SessionTurn[]>([]);
  useEffect(() => {
    if (!roomId || !handle) return undefined;
    sent.current = [];
    let stopped = false;
    let sending = false;
    const tick = async () => {
      if (sending) return;
      sending = true;
      try {
        // A paused or hidden session sends nothing into the room; what happens meanwhile stays in.
        const profile = await codingContext.profile();
        if (!mayShareSession(privacy.current(), profile?.active_project ?? null, Date.now())) return;
        const turns = await codingContext.recentTurns(BROADCAST_TURNS);
        const fresh = newTurns(sent.current, turns);
        if (stopped || fresh.length === 0) return;
        const answer = await client.authenticatedRequest('POST', '/watch', { action: 'chunk', roomId, handle, content: roomText(fresh) });
        // Only what the room took counts as sent: the rest goes with the next tick.
        if (answer.ok) sent.current = turns;
      } catch {
        // The service is away: the next tick sends what is still new.
      } finally {
        sending = false;
      }
    };
    void tick();
    const timer = setInterval(() => void tick(), BROADCAST_EVERY_MS);

    const source = new EventSource(`${client.origin}/api/watch/stream?room=${encodeURIComponent(roomId)}`);
    source.addEventListener('viewers', (event) => {
      try {
        const count: unknown = JSON.parse(String((event as MessageEvent).data))?.count;
        if (typeof count === 'number' && Number.isInteger(count) && count >= 0) setViewers(count);
      } catch {
        // A broken event changes nothing.
      }
    });
    // The service ended the room (the broadcaster's presence lapsed): no longer live.
    source.addEventListener('end', () => {
      source.close();
      setRoomId(null);
    });
    return () => {
      stopped = true;
      clearInterval(timer);
      source.close();
      setViewers(0);
    };
  }, [client, codingContext, privacy, handle, roomId]);

  return { isLive: roomId !== null, viewers, goLive, stopLive };
}
