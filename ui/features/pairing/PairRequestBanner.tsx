import { urgentStrip } from '../calls/IncomingCallBanner';
import type { PairRequest } from './pairState';

interface Props {
  request: PairRequest;
  /** How many more requests wait behind this one (the roster lists them all). */
  more: number;
  onAccept: (from: string) => void;
  onDecline: (from: string) => void;
}

const action = { fontSize: 11, borderRadius: 4, fontWeight: 600, border: 'none', cursor: 'pointer', padding: '4px 10px' } as const;

/** The newest request to pair, in the banner stack of the screens other than the roster (which shows them as cards). */
export function PairRequestBanner({ request, more, onAccept, onDecline }: Props) {
  const { from } = request;
  return (
    <div
      data-testid="pair-request-banner"
      role="alert"
      style={{ ...urgentStrip('var(--pair-surface)', 'var(--pair-request-border)'), gap: 8 }}
    >
      <span style={{ flex: 1, minWidth: 0, fontSize: 12, color: 'var(--text-strong)', fontWeight: 600, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
        {`@${from} wants to pair`}
        {more > 0 && <span style={{ color: 'var(--text-muted)', fontWeight: 400 }}>{` · ${more} more`}</span>}
      </span>
      <button data-testid="pair-request-banner-accept" onClick={() => onAccept(from)} style={{ ...action, background: 'var(--accent)', color: 'var(--text)' }}>
        Accept
      </button>
      <button data-testid="pair-request-banner-decline" onClick={() => onDecline(from)} style={{ ...action, background: 'var(--surface-button)', color: 'var(--text-muted)' }}>
        Decline
      </button>
    </div>
  );
}
