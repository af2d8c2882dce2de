// The user's own request to pair, while it waits for the other side, or the reason it could not be made.
import type { AskedPair } from '../pairing/pairState';
import { ellipsis } from './parts';

interface Props {
  asked: AskedPair;
  onCancel: () => void;
}

export function PairAskedStrip({ asked, onCancel }: Props) {
  const waiting = asked.refusal === null;
  return (
    <div
      data-testid="pair-asked"
      data-state={waiting ? 'waiting' : 'refused'}
      role="status"
      className="kinlet-row-in"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '8px 10px 8px 12px',
        margin: '6px 0 4px',
        background: 'var(--pair-surface)',
        borderRadius: 8,
        border: `1px solid ${waiting ? 'var(--pair-border)' : 'var(--warning-border)'}`,
      }}
    >
      <span
        style={{
          width: 7,
          height: 7,
          borderRadius: '50%',
          flexShrink: 0,
          background: waiting ? 'var(--highlight)' : 'var(--warning)',
          animation: waiting ? 'pulse 1.4s infinite' : undefined,
        }}
      />
      <span data-testid="pair-asked-text" title={asked.refusal ?? undefined} style={{ flex: 1, minWidth: 0, fontSize: 12, color: waiting ? 'var(--text-muted)' : 'var(--warning)', ...(waiting ? ellipsis : {}) }}>
        {waiting ? `Asked @${asked.with} to pair…` : asked.refusal}
      </span>
      <button
        data-testid="pair-asked-cancel"
        onClick={onCancel}
        style={{ flexShrink: 0, background: 'none', border: 'none', padding: '2px 4px', fontSize: 11, fontWeight: 600, color: 'var(--text-control)', cursor: 'pointer' }}
      >
        {waiting ? 'Cancel' : 'Dismiss'}
      </button>
    </div>
  );
}
