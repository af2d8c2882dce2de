// What the watch screen knows about a broadcast room, driven by its event stream.

/** How much output the screen keeps: a long broadcast keeps its latest lines, not all of them. */
export const WATCH_MAX_LINES = 5_000;

export interface WatchState {
  /** The output kept, oldest first; at most about WATCH_MAX_LINES lines. */
  chunks: string[];
  /** How many chunks came before the first one kept (a stable key for each one shown). */
  firstChunk: number;
  /** Line breaks in the kept chunks. */
  lines: number;
  /** Earlier output was dropped to keep the screen bounded. */
  dropped: boolean;
  viewers: number;
  connected: boolean;
  ended: boolean;
  failed: boolean;
}

export const WATCH_START: WatchState = {
  chunks: [],
  firstChunk: 0,
  lines: 0,
  dropped: false,
  viewers: 0,
  connected: false,
  ended: false,
  failed: false,
};

function lineBreaks(text: string): number {
  let count = 0;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) count += 1;
  return count;
}

/** Adds a chunk of output, dropping the oldest chunks while more than WATCH_MAX_LINES lines are kept. */
function withChunk(state: WatchState, content: string): WatchState {
  const chunks = [...state.chunks, content];
  let lines = state.lines + lineBreaks(content);
  let drop = 0;
  while (lines > WATCH_MAX_LINES && drop < chunks.length - 1) {
    lines -= lineBreaks(chunks[drop]!);
    drop += 1;
  }
  if (drop === 0) return { ...state, chunks, lines };
  return { ...state, chunks: chunks.slice(drop), firstChunk: state.firstChunk + drop, lines, dropped: true };
}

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
      return typeof content === 'string' && content !== '' ? withChunk(state, content) : state;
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
