import type { PendingHandoff } from '../../api/liveRecords';

interface Props {
  pending: PendingHandoff[];
  onAccept: (handoffId: string) => void;
  onSkip: (handoffId: string) => void;
}

const button = { border: 'none', fontSize: 10, padding: '3px 8px', borderRadius: 3, fontWeight: 600, cursor: 'pointer' } as const;

/** Work peers passed to the user, each with Accept and Skip. */
export function HandoffPanel({ pending, onAccept, onSkip }: Props) {
  return (
    <div
      data-testid="handoff-panel"
      style={{ flexShrink: 0, padding: '8px 12px', background: 'var(--handoff-surface)', borderTop: '1px solid var(--handoff-border)', display: 'flex', flexDirection: 'column', gap: 6 }}
    >
      {pending.map((h) => (
        <div key={h.handoffId} data-testid="handoff-row" style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ fontSize: 11, color: 'var(--accent)', fontWeight: 600 }}>Handoff from @{h.from}</div>
            <div style={{ fontSize: 10, color: 'var(--text-muted)', marginTop: 2, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
              {h.summary}
            </div>
          </div>
          <div style={{ display: 'flex', gap: 4, flexShrink: 0 }}>
            <button data-testid="handoff-accept" onClick={() => onAccept(h.handoffId)} style={{ ...button, background: 'var(--success)', color: 'var(--text)' }}>
              Accept
            </button>
            <button data-testid="handoff-skip" onClick={() => onSkip(h.handoffId)} style={{ ...button, background: 'var(--surface-button)', color: 'var(--text-muted)' }}>
              Skip
            </button>
          </div>
        </div>
      ))}
    </div>
  );
}
