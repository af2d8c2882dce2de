// Someone asked the user to pair: pinned at the top of the roster with Accept and Decline.
import type { CSSProperties } from 'react';

import { Avatar } from '../../theme/Avatar';
import type { PairRequest } from '../pairing/pairState';
import { ellipsis } from './parts';

interface Props {
  request: PairRequest;
  /** The requester's display name, when the roster knows it. */
  displayName?: string;
  onAccept: (from: string) => void;
  onDecline: (from: string) => void;
}

const button: CSSProperties = { borderRadius: 6, padding: '6px 0', fontSize: 12, fontWeight: 600, cursor: 'pointer', border: '1px solid transparent', flex: 1 };

export function PairRequestCard({ request, displayName, onAccept, onDecline }: Props) {
  const { from, mode } = request;
  return (
    <div
      data-testid="pair-request"
      data-from={from}
      role="alert"
      className="kinlet-row-in"
      style={{ padding: 12, margin: '6px 0 4px', background: 'var(--pair-surface)', borderRadius: 8, border: '1px solid var(--pair-request-border)' }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <Avatar handle={from} size={32} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div data-testid="pair-request-text" style={{ fontSize: 13, fontWeight: 600, color: 'var(--text-strong)', ...ellipsis }}>
            @{from} wants to pair
          </div>
          <div style={{ fontSize: 11, color: 'var(--text-muted)', ...ellipsis }}>
            {displayName && displayName !== from ? `${displayName} · ` : ''}
            {`${mode} session`}
          </div>
        </div>
      </div>
      <div style={{ display: 'flex', gap: 6, marginTop: 10 }}>
        <button data-testid="pair-accept" onClick={() => onAccept(from)} style={{ ...button, background: 'var(--accent)', color: 'var(--text)' }}>
          Accept
        </button>
        <button
          data-testid="pair-decline"
          onClick={() => onDecline(from)}
          style={{ ...button, background: 'var(--surface-raised)', color: 'var(--text-muted)', borderColor: 'var(--border-strong)' }}
        >
          Decline
        </button>
      </div>
    </div>
  );
}
