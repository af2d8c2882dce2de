import type { KeyboardEvent } from 'react';

import type { PresenceRecord } from '../../api/records';
import { Avatar } from '../../theme/Avatar';

interface Props {
  handle: string;
  users: PresenceRecord[];
  /** The list is the last one read before the service stopped answering: the faces are greyed. */
  stale?: boolean;
  onExpand: () => void;
  onOpenConversation: (handle: string) => void;
  /** Who asked to pair and waits for an answer: the strip shows it, a click opens the roster to answer. */
  pairRequests?: readonly string[];
}

/** The online peers of the user, in the order of the users list. */
export function compactPeers(users: PresenceRecord[], handle: string): PresenceRecord[] {
  return users.filter((u) => u.status === 'active' && u.handle !== handle);
}

/** The narrow column of online peers shown while the window is shrunk. */
export function CompactStrip({ handle, users, stale = false, onExpand, onOpenConversation, pairRequests = [] }: Props) {
  const peers = compactPeers(users, handle);
  const expandOnKey = (event: KeyboardEvent) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    onExpand();
  };
  return (
    <div
      data-testid="compact-strip"
      style={{
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        background: 'var(--surface-page)',
        padding: '6px 4px',
        gap: 4,
        overflowY: 'auto',
        boxSizing: 'border-box',
      }}
    >
      <div
        data-testid="compact-expand"
        title="Expand"
        role="button"
        tabIndex={0}
        onClick={onExpand}
        onKeyDown={expandOnKey}
        // The way back out of the strip is a control: it keeps 3:1 on the dark page.
        style={{ fontSize: 9, color: 'var(--text-control)', padding: '2px 4px', cursor: 'pointer' }}
      >
        /q
      </div>
      {pairRequests.length > 0 && (
        <div
          data-testid="compact-pair-request"
          role="button"
          tabIndex={0}
          aria-label={`@${pairRequests[0]} wants to pair`}
          title={`@${pairRequests[0]} wants to pair`}
          onClick={onExpand}
          onKeyDown={expandOnKey}
          style={{ fontSize: 9, fontWeight: 700, color: 'var(--highlight)', background: 'var(--pair-surface)', border: '1px solid var(--pair-border)', borderRadius: 4, padding: '1px 4px', cursor: 'pointer' }}
        >
          {pairRequests.length > 1 ? `pair ${pairRequests.length}` : 'pair'}
        </div>
      )}
      {peers.map((peer) => (
        <div
          key={peer.handle}
          data-testid="compact-peer"
          role="button"
          tabIndex={0}
          aria-label={`@${peer.handle}: ${peer.oneLiner || 'online'}`}
          title={`@${peer.handle}: ${peer.oneLiner || 'online'}`}
          onClick={() => onOpenConversation(peer.handle)}
          onKeyDown={(event) => {
            if (event.key !== 'Enter' && event.key !== ' ') return;
            event.preventDefault();
            onOpenConversation(peer.handle);
          }}
          style={{
            borderRadius: '50%',
            border: '2px solid var(--border)',
            cursor: 'pointer',
            flexShrink: 0,
            lineHeight: 0,
            filter: stale ? 'grayscale(1)' : undefined,
            opacity: stale ? 0.5 : 1,
          }}
        >
          {/* The roster's own face: a picture that cannot load becomes the initial on a tile. */}
          <Avatar handle={peer.handle} size={28} />
        </div>
      ))}
      {peers.length === 0 && <div style={{ fontSize: 9, color: 'var(--text-whisper)', marginTop: 8 }}>~</div>}
    </div>
  );
}
