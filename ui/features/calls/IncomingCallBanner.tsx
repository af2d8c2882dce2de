import type { CSSProperties } from 'react';

import type { IncomingCall } from './types';

interface Props {
  call: IncomingCall;
  onAnswer: () => void;
  onDecline: () => void;
}

const action = { color: 'var(--text)', fontSize: 11, borderRadius: 4, fontWeight: 600, border: 'none', cursor: 'pointer' } as const;

/** A strip of the banner stack that asks the user to act now, on `surface` under a line of `border`. */
export function urgentStrip(surface: string, border: string): CSSProperties {
  return {
    flexShrink: 0,
    padding: '8px 12px',
    background: surface,
    borderTop: `1px solid ${border}`,
    display: 'flex',
    alignItems: 'center',
    animation: 'fadeIn 0.3s ease',
  };
}

/** "@<from> is calling", first in the banner stack on every screen but the call screen. */
export function IncomingCallBanner({ call, onAnswer, onDecline }: Props) {
  return (
    <div
      data-testid="incoming-call"
      role="alert"
      style={{ ...urgentStrip('var(--call-surface)', 'var(--call-border)'), justifyContent: 'space-between' }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0 }}>
        <span style={{ width: 8, height: 8, borderRadius: '50%', background: 'var(--success)', flexShrink: 0, animation: 'pulse 1s infinite' }} />
        <span data-testid="incoming-call-text" style={{ fontSize: 12, color: 'var(--text-strong)', fontWeight: 600, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          @{call.from} is calling
        </span>
      </div>
      <div style={{ display: 'flex', gap: 6, flexShrink: 0 }}>
        <button data-testid="incoming-answer" onClick={onAnswer} style={{ ...action, background: 'var(--success)', padding: '4px 12px' }}>
          Answer
        </button>
        <button data-testid="incoming-decline" onClick={onDecline} style={{ ...action, background: 'var(--danger)', padding: '4px 10px' }}>
          Decline
        </button>
      </div>
    </div>
  );
}
