// The header of the screens that follow one peer (watching a room, following a live session): back,
// the peer's picture and handle, a badge, and whatever the screen shows on the right.
import type { ReactNode } from 'react';

import { Avatar } from './Avatar';
import { BackButton, HeaderBar } from './layout';

interface Props {
  peer: string;
  badge: ReactNode;
  right?: ReactNode;
  onBack: () => void;
}

export function PeerHeader({ peer, badge, right, onBack }: Props) {
  return (
    <HeaderBar style={{ justifyContent: 'space-between' }}>
      {/* The peer's side keeps its width (a very long handle ends in an ellipsis within its share). */}
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0, flexShrink: 0, maxWidth: '78%' }}>
        <BackButton aria-label="Back" onClick={onBack} />
        <Avatar handle={peer} size={20} />
        <span style={{ fontWeight: 600, fontSize: 13, color: 'var(--text-strong)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          @{peer}
        </span>
        {badge}
      </div>
      {/* The peer's name matters more than the details beside it: those give way first. */}
      {right && (
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, flexShrink: 1, minWidth: 0, overflow: 'hidden', whiteSpace: 'nowrap' }}>{right}</div>
      )}
    </HeaderBar>
  );
}

/** A small capital badge such as "LIVE" or "SESSION". */
export function Badge({ text, background }: { text: string; background: string }) {
  return (
    <span
      data-testid="peer-badge"
      style={{ background, color: 'var(--text)', fontSize: 7, padding: '1px 3px', borderRadius: 3, fontWeight: 700, letterSpacing: 0.5, flexShrink: 0 }}
    >
      {text}
    </span>
  );
}
