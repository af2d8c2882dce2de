// The header of the screens that follow one peer (watching a room, following a live session): back,
// the peer's picture and handle, a badge, and whatever the screen shows on the right.
import type { ReactNode } from 'react';

import { Avatar } from './Avatar';
import { colors } from './colors';

interface Props {
  peer: string;
  badge: ReactNode;
  right?: ReactNode;
  onBack: () => void;
}

export function PeerHeader({ peer, badge, right, onBack }: Props) {
  return (
    <div
      style={{
        flexShrink: 0,
        padding: '10px 12px',
        borderBottom: `1px solid ${colors.divider}`,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'space-between',
        gap: 8,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0 }}>
        <button
          data-testid="back"
          aria-label="Back"
          onClick={onBack}
          style={{ background: 'none', border: 'none', color: colors.textDim, fontSize: 14, padding: '2px 4px', cursor: 'pointer' }}
        >
          ←
        </button>
        <Avatar handle={peer} size={20} />
        <span style={{ fontWeight: 600, fontSize: 13, color: colors.textStrong, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          @{peer}
        </span>
        {badge}
      </div>
      {/* The peer's name matters more than the details beside it: those give way first. */}
      {right && (
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, flexShrink: 4, minWidth: 0, overflow: 'hidden', whiteSpace: 'nowrap' }}>{right}</div>
      )}
    </div>
  );
}

/** A small capital badge such as "LIVE" or "SESSION". */
export function Badge({ text, background }: { text: string; background: string }) {
  return (
    <span
      data-testid="peer-badge"
      style={{ background, color: colors.white, fontSize: 7, padding: '1px 3px', borderRadius: 3, fontWeight: 700, letterSpacing: 0.5, flexShrink: 0 }}
    >
      {text}
    </span>
  );
}
