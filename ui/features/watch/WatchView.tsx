import { useEffect, useRef } from 'react';

import { colors, fonts } from '../../theme/colors';
import { Badge, PeerHeader } from '../../theme/PeerHeader';
import { useWatchRoom } from './useWatchRoom';
import { watchPlaceholder } from './watchState';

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
  }, [state.chunks.length]);

  const placeholder = watchPlaceholder(state, broadcasterHandle);
  const right = (
    <>
      {state.viewers > 0 && (
        <span data-testid="watch-viewers" style={{ display: 'flex', alignItems: 'center', gap: 3 }}>
          <span style={{ fontSize: 8 }}>👁</span>
          <span style={{ fontSize: 10, color: colors.textDim }}>{state.viewers}</span>
        </span>
      )}
      <span
        data-testid="watch-dot"
        data-connected={state.connected}
        style={{ width: 6, height: 6, borderRadius: '50%', background: state.connected ? colors.green : colors.live }}
      />
    </>
  );

  return (
    <div data-testid="watch-view" style={{ height: '100%', display: 'flex', flexDirection: 'column', background: colors.page, color: colors.white }}>
      <PeerHeader peer={broadcasterHandle} badge={<Badge text="LIVE" background={colors.live} />} right={right} onBack={onBack} />
      <div ref={output} data-testid="watch-output" style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: 8, background: colors.pane }}>
        {placeholder && (
          <div
            data-testid="watch-placeholder"
            style={{ textAlign: 'center', color: placeholder.ended ? colors.textDim : colors.textGhost, padding: '40px 16px', fontSize: 12 }}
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
              color: colors.outputText,
              whiteSpace: 'pre-wrap',
              wordBreak: 'break-all',
            }}
          >
            {state.chunks.join('')}
          </pre>
        )}
      </div>
      {state.ended && (
        <div
          data-testid="watch-ended"
          style={{ flexShrink: 0, padding: '8px 12px', borderTop: `1px solid ${colors.divider}`, textAlign: 'center', fontSize: 11, color: colors.textDim }}
        >
          Stream ended
        </div>
      )}
    </div>
  );
}
