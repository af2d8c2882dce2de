import { useEffect, useRef } from 'react';

import { fonts } from '../../theme/fonts';
import { Screen } from '../../theme/layout';
import { Badge, PeerHeader } from '../../theme/PeerHeader';
import { useWatchRoom } from './useWatchRoom';
import { WATCH_MAX_LINES, watchPlaceholder } from './watchState';

interface Props {
  /** The viewer: the signed-in user. */
  handle: string;
  roomId: string;
  broadcasterHandle: string;
  onBack: () => void;
}

/** Follows a peer's broadcast room as its output streams in. */
export function WatchView({ handle, roomId, broadcasterHandle, onBack }: Props) {
  const state = useWatchRoom(handle, roomId);
  const output = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const area = output.current;
    if (area) area.scrollTop = area.scrollHeight;
  }, [state.firstChunk + state.chunks.length]);

  const placeholder = watchPlaceholder(state, broadcasterHandle);
  const right = (
    <>
      {state.viewers > 0 && (
        <span data-testid="watch-viewers" style={{ display: 'flex', alignItems: 'center', gap: 3 }}>
          <span style={{ fontSize: 8 }}>👁</span>
          <span style={{ fontSize: 10, color: 'var(--text-dim)' }}>{state.viewers}</span>
        </span>
      )}
      <span
        data-testid="watch-dot"
        data-connected={state.connected}
        style={{ width: 6, height: 6, borderRadius: '50%', background: state.connected ? 'var(--success)' : 'var(--live)' }}
      />
    </>
  );

  return (
    <Screen data-testid="watch-view">
      <PeerHeader peer={broadcasterHandle} badge={state.ended ? null : <Badge text="LIVE" background="var(--live)" />} right={right} onBack={onBack} />
      <div ref={output} data-testid="watch-output" style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: 8, background: 'var(--surface-pane)' }}>
        {placeholder && (
          <div
            data-testid="watch-placeholder"
            style={{ textAlign: 'center', color: placeholder.ended ? 'var(--text-dim)' : 'var(--text-ghost)', padding: '40px 16px', fontSize: 12 }}
          >
            {placeholder.text}
          </div>
        )}
        {state.chunks.length > 0 && (
          <pre
            data-testid="watch-text"
            style={{
              margin: 0,
              fontFamily: fonts.code,
              fontSize: 11,
              lineHeight: 1.5,
              color: 'var(--text-output)',
              whiteSpace: 'pre-wrap',
              wordBreak: 'break-all',
            }}
          >
            {state.dropped && (
              <span data-testid="watch-dropped" style={{ display: 'block', color: 'var(--text-dim)', fontStyle: 'italic', marginBottom: 4 }}>
                Earlier output was dropped; the latest {WATCH_MAX_LINES.toLocaleString('en-US')} lines are shown.
              </span>
            )}
            {/* One text node a chunk: a new chunk adds a node instead of re-rendering the whole text. */}
            {state.chunks.map((chunk, index) => (
              <span key={state.firstChunk + index}>{chunk}</span>
            ))}
          </pre>
        )}
      </div>
      {state.ended && (
        <div
          data-testid="watch-ended"
          style={{ flexShrink: 0, padding: '8px 12px', borderTop: '1px solid var(--border)', textAlign: 'center', fontSize: 11, color: 'var(--text-dim)' }}
        >
          Stream ended
        </div>
      )}
    </Screen>
  );
}
