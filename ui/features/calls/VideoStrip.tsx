import type { CSSProperties } from 'react';

import type { MediaView } from './rtc/types';
import { initialOf } from './format';
import { MediaTile } from './MediaTile';

interface Props {
  shown: boolean;
  handle: string;
  partner: string;
  remoteView: MediaView | null;
  hasRemoteVideo: boolean;
  localView: MediaView | null;
  showLocalVideo: boolean;
}

const tile: CSSProperties = {
  position: 'relative',
  background: 'var(--surface-page)',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  overflow: 'hidden',
};

/**
 * The partner's tile and the user's small one. The strip stays mounted while hidden: the partner's
 * media element inside it is what plays their voice in an audio-only call.
 */
export function VideoStrip({ shown, handle, partner, remoteView, hasRemoteVideo, localView, showLocalVideo }: Props) {
  return (
    <div
      data-testid="video-strip"
      style={{
        display: shown ? 'flex' : 'none',
        flexShrink: 0,
        height: 140,
        background: 'var(--surface-video)',
        gap: 2,
        borderBottom: '1px solid var(--border)',
      }}
    >
      <div style={{ ...tile, flex: 1, minWidth: 0 }}>
        <MediaTile view={remoteView} visible={hasRemoteVideo} testId="remote-video" />
        {!hasRemoteVideo && <span data-testid="remote-initial" style={{ fontSize: 28, color: 'var(--text-whisper)', fontWeight: 700 }}>{initialOf(partner)}</span>}
        <span
          style={{
            position: 'absolute',
            bottom: 4,
            left: 6,
            fontSize: 9,
            color: 'var(--text-body)',
            background: 'var(--surface-shade)',
            padding: '1px 6px',
            borderRadius: 3,
          }}
        >
          @{partner}
        </span>
      </div>
      <div style={{ ...tile, width: 80, flexShrink: 0 }}>
        {showLocalVideo ? (
          <MediaTile view={localView} visible local testId="local-video" />
        ) : (
          <span data-testid="local-initial" style={{ fontSize: 18, color: 'var(--text-whisper)', fontWeight: 700 }}>{initialOf(handle)}</span>
        )}
        <span
          style={{
            position: 'absolute',
            bottom: 3,
            left: 4,
            fontSize: 8,
            color: 'var(--text-dim)',
            background: 'var(--surface-shade)',
            padding: '1px 4px',
            borderRadius: 2,
          }}
        >
          you
        </span>
      </div>
    </div>
  );
}
