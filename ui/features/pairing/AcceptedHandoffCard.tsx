import type { AcceptedHandoff } from '../../api/liveRecords';
import { fonts } from '../../theme/fonts';
import { touchedFilesLine } from './handoffText';

interface Props {
  handoff: AcceptedHandoff;
  onDismiss: () => void;
}

/** What the user took over: from whom, the summary, where it got stuck and the files it touched. */
export function AcceptedHandoffCard({ handoff, onDismiss }: Props) {
  const files = touchedFilesLine(handoff.files_touched);
  return (
    <div
      data-testid="handoff-accepted"
      onClick={onDismiss}
      style={{ flexShrink: 0, padding: '8px 12px', background: 'var(--success-surface)', borderTop: '1px solid var(--success-border)', cursor: 'pointer' }}
    >
      <div style={{ fontSize: 11, color: 'var(--success)', fontWeight: 600, marginBottom: 4 }}>Handoff accepted from @{handoff.from}</div>
      <div style={{ fontSize: 10, color: 'var(--text-muted)', marginBottom: 2 }}>{handoff.summary}</div>
      {handoff.stuck_point && (
        <div data-testid="handoff-stuck" style={{ fontSize: 10, color: 'var(--warning)', marginTop: 2 }}>
          Stuck on: {handoff.stuck_point}
        </div>
      )}
      {files && (
        <div data-testid="handoff-files" style={{ fontSize: 9, color: 'var(--text-dim)', fontFamily: fonts.code, marginTop: 2 }}>
          {files}
        </div>
      )}
      <div style={{ fontSize: 9, color: 'var(--text-ghost)', marginTop: 4 }}>Click to dismiss</div>
    </div>
  );
}
