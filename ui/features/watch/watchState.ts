// What the watch screen knows about a broadcast room, driven by its event stream.

export interface WatchState {
  chunks: string[];
  viewers: number;
  connected: boolean;
  ended: boolean;
  failed: boolean;
}

export const WATCH_START: WatchState = { chunks: [], viewers: 0, connected: false, ended: false, failed: false };

export type WatchEvent =
  | { type: 'open' }
  | { type: 'error' }
  | { type: 'timeout' }
  | { type: 'chunk'; data: string }
  | { type: 'viewers'; data: string }
  | { type: 'end' };

function parsed(data: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(data);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function watchReducer(state: WatchState, event: WatchEvent): WatchState {
  switch (event.type) {
    case 'open':
      return { ...state, connected: true, failed: false };
    case 'error':
      return { ...state, connected: false };
    case 'timeout':
      return { ...state, failed: true };
    case 'end':
      return { ...state, ended: true, connected: false };
    case 'chunk': {
      const content = parsed(event.data)?.content;
      return typeof content === 'string' && content !== '' ? { ...state, chunks: [...state.chunks, content] } : state;
    }
    case 'viewers': {
      const data = parsed(event.data);
      if (!data) return state;
      const count = data.count;
      return { ...state, viewers: typeof count === 'number' && Number.isInteger(count) ? count : 0 };
    }
  }
}

/** The output area's placeholder while there is no output, or null once there is some. */
export function watchPlaceholder(state: WatchState, broadcaster: string): { text: string; ended: boolean } | null {
  if (state.chunks.length > 0) return null;
  if (state.ended) return { text: 'Broadcast ended.', ended: true };
  if (state.connected) return { text: 'Waiting for output...', ended: false };
  if (state.failed) return { text: `Couldn't connect to @${broadcaster}'s session — they may have stopped sharing.`, ended: false };
  return { text: 'Connecting...', ended: false };
}
