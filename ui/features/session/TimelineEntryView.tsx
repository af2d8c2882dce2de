import type { ReactNode } from 'react';

import { fonts } from '../../theme/fonts';
import { clockTime, type TimelineEntry } from './timeline';

interface Props {
  entry: TimelineEntry;
  /** The session's owner, named on their own turns. */
  target: string;
  /** The signed-in user, named on what they sent. */
  handle: string;
}

function look(entry: TimelineEntry): { border: string; background: string } {
  switch (entry.kind) {
    case 'turn':
      return entry.turn.role === 'user' ? { border: 'var(--accent)', background: 'var(--user-turn-surface)' } : { border: 'var(--success)', background: 'var(--agent-surface)' };
    case 'sent':
      return { border: 'var(--highlight)', background: 'var(--guest-sent-surface)' };
    case 'received':
      return { border: 'var(--highlight-warm)', background: 'var(--guest-received-surface)' };
  }
}

function GuestTag() {
  return <span style={{ background: 'var(--surface-higher)', color: 'var(--text-muted)', fontSize: 7, padding: '0 3px', borderRadius: 2, marginLeft: 5, fontWeight: 400 }}>guest</span>;
}

/** One turn of the session or one guest message, with who and when. */
export function TimelineEntryView({ entry, target, handle }: Props) {
  const { border, background } = look(entry);
  let who: ReactNode;
  let body: string;
  switch (entry.kind) {
    case 'turn':
      who = entry.turn.role === 'user' ? target : 'claude';
      body = entry.turn.content;
      break;
    case 'sent':
      who = (
        <>
          {handle} (you)
          <GuestTag />
        </>
      );
      body = entry.message.text;
      break;
    case 'received':
      who = (
        <>
          @{entry.message.from}
          <GuestTag />
        </>
      );
      body = entry.message.message;
      break;
  }
  return (
    <div data-testid={`timeline-${entry.kind}`} style={{ padding: '6px 8px', marginBottom: 4, borderRadius: 2, borderLeft: `2px solid ${border}`, background }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 9, fontWeight: 600, color: border }}>
        <span>{who}</span>
        <span style={{ color: 'var(--text-ghost)', fontWeight: 400 }}>{clockTime(entry.at)}</span>
      </div>
      <pre style={{ margin: 0, fontFamily: fonts.code, fontSize: 11, lineHeight: 1.4, color: 'var(--text-output)', whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}>
        {body}
      </pre>
    </div>
  );
}
