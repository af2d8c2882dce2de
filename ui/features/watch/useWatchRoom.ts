import { useEffect, useReducer } from 'react';

import { useServices } from '../../api/AppServices';
import { WATCH_START, watchReducer, type WatchState } from './watchState';

export const WATCH_FAILED_AFTER_MS = 10_000;

/**
 * Joins the room, follows its event stream through the page's own event source and leaves again when
 * the screen closes. Join and leave failures are ignored: the stream is what shows the room.
 */
export function useWatchRoom(viewer: string, roomId: string): WatchState {
  const { client } = useServices();
  const [state, dispatch] = useReducer(watchReducer, WATCH_START);

  useEffect(() => {
    const tell = (action: 'join' | 'leave') => void client.authenticatedRequest('POST', '/watch', { action, roomId, handle: viewer }).catch(() => {});
    tell('join');
    const source = new EventSource(`${client.origin}/api/watch/stream?room=${encodeURIComponent(roomId)}`);
    source.onopen = () => dispatch({ type: 'open' });
    source.onerror = () => dispatch({ type: 'error' });
    source.addEventListener('chunk', (e) => dispatch({ type: 'chunk', data: String((e as MessageEvent).data) }));
    source.addEventListener('viewers', (e) => dispatch({ type: 'viewers', data: String((e as MessageEvent).data) }));
    // An ended room has nothing more to send: reconnecting would only knock on a closed door.
    source.addEventListener('end', () => {
      dispatch({ type: 'end' });
      source.close();
    });
    const failedTimer = setTimeout(() => dispatch({ type: 'timeout' }), WATCH_FAILED_AFTER_MS);
    return () => {
      source.close();
      clearTimeout(failedTimer);
      tell('leave');
    };
  }, [client, viewer, roomId]);

  return state;
}
