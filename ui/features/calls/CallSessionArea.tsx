// The partner's shared agent session under the call: their turns, and the guest messages addressed to
// the user that arrived while this screen is open.
import { useEffect, useRef, type CSSProperties } from 'react';

import type { GuestMessage, LiveSessionState } from '../../api/liveRecords';
import { fonts } from '../../theme/fonts';

interface Props {
  handle: string;
  partner: string;
  session: LiveSessionState | null;
  replies: GuestMessage[];
  connected: boolean;
  placing: boolean;
}

const block: CSSProperties = {
  fontFamily: fonts.code,
  fontSize: 10,
  lineHeight: 1.4,
  color: 'var(--text-turn)',
  whiteSpace: 'pre-wrap',
  wordBreak: 'break-word',
};

function Entry({ label, text, border, background }: { label: string; text: string; border: string; background: string }) {
  return (
    <div data-testid="call-session-entry" style={{ padding: '4px 8px', borderLeft: `2px solid ${border}`, background }}>
      <div style={{ fontSize: 8, fontWeight: 600, color: border }}>{label}</div>
      <div style={block}>{text}</div>
    </div>
  );
}

export function CallSessionArea({ handle, partner, session, replies, connected, placing }: Props) {
  const list = useRef<HTMLDivElement>(null);
  const turns = session?.turns.length ?? 0;
  useEffect(() => {
    const area = list.current;
    if (area) area.scrollTop = area.scrollHeight;
  }, [turns, replies.length]);

  const frame: CSSProperties = { flex: 1, minHeight: 0, overflowY: 'auto', display: 'flex', flexDirection: 'column' };

  if (!session?.sharing) {
    return (
      <div data-testid="call-session" style={frame}>
        <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 8, color: 'var(--text-ghost)', padding: 20, textAlign: 'center' }}>
          {connected && <div style={{ fontSize: 12 }}>Waiting for @{partner} to share their session...</div>}
          {placing && <div style={{ fontSize: 12 }}>Connecting to @{partner}...</div>}
          {connected && <div style={{ fontSize: 10, color: 'var(--text-whisper)' }}>They need to be using /quarn MCP or Kinlet with session sharing on.</div>}
        </div>
      </div>
    );
  }

  if (session.restricted) {
    return (
      <div data-testid="call-session" style={frame}>
        <div style={{ textAlign: 'center', color: 'var(--text-dim)', padding: 20, fontSize: 12 }}>{session.message || 'Pair with this user to watch their session.'}</div>
      </div>
    );
  }

  return (
    <div data-testid="call-session" style={{ ...frame, overflowY: 'hidden' }}>
      {(session.project || session.model) && (
        <div
          style={{
            flexShrink: 0,
            padding: '3px 10px',
            background: 'var(--session-meta-surface)',
            borderBottom: '1px solid var(--agent-border)',
            fontSize: 9,
            color: 'var(--text-faint)',
            display: 'flex',
            gap: 8,
          }}
        >
          {session.project && <span style={{ color: 'var(--success)' }}>{session.project}</span>}
          {session.model && <span style={{ color: 'var(--accent)' }}>{session.model}</span>}
          {session.summary && <span>{session.summary}</span>}
        </div>
      )}
      <div ref={list} style={{ flex: 1, minHeight: 0, overflowY: 'auto', background: 'var(--surface-pane)' }}>
        {turns === 0 && <div style={{ textAlign: 'center', color: 'var(--text-whisper)', padding: 20, fontSize: 11 }}>Session active — waiting for turns...</div>}
        {session.turns.map((turn, i) =>
          turn.role === 'user' ? (
            <Entry key={i} label={partner.replace(/^@/, '')} text={turn.content} border="var(--accent)" background="var(--user-turn-surface)" />
          ) : (
            <Entry key={i} label="claude" text={turn.content} border="var(--success)" background="var(--agent-surface)" />
          ),
        )}
        {replies.length > 0 && (
          <>
            <div
              style={{
                fontSize: 8,
                color: 'var(--text-trace)',
                textTransform: 'uppercase',
                letterSpacing: 1,
                padding: '6px 8px 2px',
                borderTop: '1px solid var(--surface-raised)',
              }}
            >
              Messages
            </div>
            {replies.map((reply) =>
              reply.from === handle ? (
                <Entry key={reply.id} label={`@${reply.from}`} text={reply.message} border="var(--highlight)" background="var(--reply-mine-surface)" />
              ) : (
                <Entry key={reply.id} label={`@${reply.from}`} text={reply.message} border="var(--accent)" background="var(--reply-theirs-surface)" />
              ),
            )}
          </>
        )}
      </div>
    </div>
  );
}
