import { useEffect, useMemo, useRef, type CSSProperties } from 'react';

import type { LiveSessionState } from '../../api/liveRecords';
import { useLiveSession } from '../../api/useLiveSession';
import { AgentInputLine } from '../../theme/AgentInputLine';
import { Screen } from '../../theme/layout';
import { Badge, PeerHeader } from '../../theme/PeerHeader';
import { buildTimeline } from './timeline';
import { TimelineEntryView } from './TimelineEntryView';

interface Props {
  /** The viewer: the signed-in user. */
  handle: string;
  targetHandle: string;
  onBack: () => void;
}

const notice: CSSProperties = { textAlign: 'center', color: 'var(--text-dim)', padding: '40px 16px', fontSize: 12 };

function SessionCard({ state }: { state: LiveSessionState }) {
  if (!state.project && !state.model && !state.summary) return null;
  return (
    <div
      data-testid="session-card"
      style={{ padding: '10px 12px', background: 'var(--agent-surface)', borderRadius: 6, border: '1px solid var(--agent-border)', display: 'flex', flexDirection: 'column', gap: 4 }}
    >
      {state.project && <div style={{ fontSize: 13, color: 'var(--success)', fontWeight: 600 }}>{state.project}</div>}
      {state.summary && <div style={{ fontSize: 11, color: 'var(--text-muted)' }}>{state.summary}</div>}
      {state.model && <div style={{ fontSize: 10, color: 'var(--accent)' }}>{state.model}</div>}
    </div>
  );
}

/** Follows a peer's shared agent session and sends guest messages into it. */
export function LiveSessionView({ handle, targetHandle, onBack }: Props) {
  const session = useLiveSession(targetHandle);
  const { state, received, sent, sending, error } = session;
  const body = useRef<HTMLDivElement>(null);

  const turnCount = state?.turns.length ?? 0;
  useEffect(() => {
    const area = body.current;
    if (area) area.scrollTop = area.scrollHeight;
  }, [turnCount, received.length, sent.length]);

  const timeline = useMemo(() => (state ? buildTimeline(state, sent, received, Date.now()) : []), [state, sent, received]);

  const sharing = state?.sharing === true;
  const restricted = state?.restricted === true;
  const showInput = (sharing && !restricted) || received.length > 0 || sent.length > 0;
  const right = (
    <>
      {state?.project && <span style={{ fontSize: 10, color: 'var(--text-dim)' }}>{state.project}</span>}
      {state?.model && <span style={{ fontSize: 10, color: 'var(--accent)' }}>{state.model}</span>}
    </>
  );

  return (
    <Screen data-testid="session-view">
      <PeerHeader peer={targetHandle} badge={sharing ? <Badge text="SESSION" background="var(--accent)" /> : null} right={right} onBack={onBack} />
      <div ref={body} data-testid="session-body" style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: 8, background: 'var(--surface-pane)' }}>
        {state && !sharing && <div data-testid="session-notice" style={notice}>@{targetHandle} is not sharing a session right now.</div>}
        {restricted && (
          <div data-testid="session-restricted" style={notice}>
            {state?.message || 'Pair with this user to watch their session.'}
          </div>
        )}
        {state && sharing && !restricted && state.turns.length === 0 && (
          <div style={{ padding: '20px 16px', display: 'flex', flexDirection: 'column', gap: 12 }}>
            <SessionCard state={state} />
            <div style={{ textAlign: 'center', color: 'var(--text-ghost)', fontSize: 11 }}>Session active — turns will appear as they code</div>
            {state.guestEnabled && (
              <div style={{ textAlign: 'center', fontSize: 10, color: 'var(--success-faint)' }}>Guest messaging is on — type below to send into their Claude Code</div>
            )}
          </div>
        )}
        {timeline.map((entry, i) => (
          <TimelineEntryView key={`${entry.kind}-${i}`} entry={entry} target={targetHandle} handle={handle} />
        ))}
        {state?.summary && (
          <div
            data-testid="session-summary"
            style={{ padding: '6px 8px', marginTop: 8, borderTop: '1px solid var(--border)', fontSize: 10, color: 'var(--text-dim)', fontStyle: 'italic' }}
          >
            {state.summary}
          </div>
        )}
      </div>
      {showInput && (
        <AgentInputLine
          placeholder={`Type into @${targetHandle}'s session...`}
          testIdPrefix="session"
          sending={sending}
          accent="var(--accent)"
          sendingLabel="..."
          onSend={session.send}
        />
      )}
      {error && <div data-testid="session-error" style={{ flexShrink: 0, padding: '4px 12px', fontSize: 10, color: 'var(--danger)', textAlign: 'center' }}>{error}</div>}
    </Screen>
  );
}
