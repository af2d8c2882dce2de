import type { CSSProperties, ReactNode } from 'react';

import { fonts } from '../../theme/fonts';
import { HeaderBar } from '../../theme/layout';
import { callStatusText, formatDuration, leaveText } from './format';
import type { CallInfo } from './types';

interface Props {
  partner: string;
  callState: CallInfo | null;
  muted: boolean;
  videoOff: boolean;
  hasLocalVideo: boolean;
  /** The call could not be placed or answered: there is nothing left to cancel. */
  failed: boolean;
  onMute: () => void;
  onVideo: () => void;
  onEnd: () => void;
  /** The transcription button, shown only while connected. */
  transcription?: ReactNode;
}

const button: CSSProperties = { fontSize: 9, padding: '3px 8px', borderRadius: 4, fontWeight: 600, cursor: 'pointer' };

function toggleLook(on: boolean): CSSProperties {
  return on
    ? { ...button, background: 'var(--danger)', border: '1px solid var(--danger)', color: 'var(--text)' }
    : { ...button, background: 'var(--call-toggle-surface)', border: '1px solid var(--call-toggle-border)', color: 'var(--text-sub)' };
}

function Dot({ color }: { color: string }) {
  return <span style={{ width: 6, height: 6, borderRadius: '50%', background: color, flexShrink: 0, animation: 'pulse 2s infinite' }} />;
}

export function StatusBar({ partner, callState, muted, videoOff, hasLocalVideo, failed, onMute, onVideo, onEnd, transcription }: Props) {
  const state = callState?.state;
  const connected = state === 'connected';
  const waiting = state === 'ringing' || state === 'connecting';
  return (
    <HeaderBar style={{ padding: '8px 12px', justifyContent: 'space-between' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, minWidth: 0 }}>
        {connected && <Dot color="var(--danger)" />}
        {waiting && <Dot color="var(--warning)" />}
        <span
          data-testid="call-status"
          aria-live="polite"
          style={{ fontWeight: 600, fontSize: 11, color: 'var(--text-bright)', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}
        >
          {callStatusText(callState, partner)}
        </span>
        {connected && (
          <span data-testid="call-duration" style={{ fontSize: 10, color: 'var(--text-faint)', fontFamily: fonts.mono }}>
            {formatDuration(callState?.duration ?? 0)}
          </span>
        )}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 4, flexShrink: 0 }}>
        {connected && (
          <button data-testid="call-mute" onClick={onMute} style={toggleLook(muted)}>
            {muted ? 'Unmute' : 'Mute'}
          </button>
        )}
        {connected && hasLocalVideo && (
          <button data-testid="call-camera" onClick={onVideo} style={toggleLook(videoOff)}>
            {videoOff ? 'Cam on' : 'Cam off'}
          </button>
        )}
        {connected && transcription}
        <button
          data-testid="call-end"
          onClick={onEnd}
          style={{ ...button, padding: '3px 10px', background: 'var(--danger)', color: 'var(--text)', border: 'none' }}
        >
          {leaveText(state, failed)}
        </button>
      </div>
    </HeaderBar>
  );
}
