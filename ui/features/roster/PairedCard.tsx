// The pairing partner, pinned at the top with their session and the pair's actions.
import type { CSSProperties } from 'react';

import { sessionMinutes } from '../../presence/metadata';
import type { SessionRecord } from '../../api/records';
import { Avatar } from '../../theme/Avatar';
import { fonts } from '../../theme/fonts';
import { formatSessionLength, shortModelName } from './format';
import { ellipsis, lastMessageText, MissedCallLine, ModelChip, StatusDot, UnreadCount } from './parts';
import type { RosterEntry } from './rosterLists';
import { OpenChip } from './SessionRow';

interface Props {
  partner: RosterEntry;
  session: SessionRecord | undefined;
  handle: string;
  onMessage: (handle: string) => void;
  onSession?: (handle: string) => void;
  onCall?: (handle: string) => void;
  /** Opens the partner's broadcast while they are live. */
  onWatch?: (roomId: string, handle: string) => void;
  onUnpair?: () => void;
  /** The presence list is stale: the partner's status is not known now. */
  stale?: boolean;
  /** The partner called and nobody answered; shown until their conversation is opened. */
  missedCall?: boolean;
  /** The partner is not in the presence list: shown offline, with no call to place and no session to open. */
  offline?: boolean;
}

const button: CSSProperties = { borderRadius: 6, padding: '7px 0', fontSize: 12, fontWeight: 600, cursor: 'pointer', border: '1px solid transparent' };

export function PairedCard({ partner, session, handle, onMessage, onSession, onCall, onWatch, onUnpair, stale = false, missedCall = false, offline = false }: Props) {
  const { user, mood, activity, thread } = partner;
  const unread = thread && thread.unread > 0 ? thread.unread : 0;
  const length = formatSessionLength(sessionMinutes(user));
  return (
    <div
      data-testid="paired-card"
      style={{ padding: 12, margin: '6px 0 4px', background: 'var(--pair-surface)', borderRadius: 8, border: '1px solid var(--pair-border)' }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <div style={{ position: 'relative', flexShrink: 0 }}>
          <Avatar handle={user.handle} size={36} />
          <StatusDot size={10} color={user.status === 'active' && !stale && !offline ? 'var(--success)' : 'var(--away)'} ring="var(--pair-surface)" />
        </div>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
            {mood && <span style={{ fontSize: 12 }}>{mood.emoji}</span>}
            <span style={{ fontSize: 14, fontWeight: 600, color: 'var(--text-strong)', ...ellipsis }}>{user.displayName}</span>
            {length && <span style={{ fontSize: 10, color: 'var(--text-dim)', fontFamily: fonts.mono }}>{length}</span>}
          </div>
          {activity && (
            <div data-testid="paired-activity" style={{ fontSize: 11, color: 'var(--text-muted)', ...ellipsis }}>
              {activity}
            </div>
          )}
        </div>
        <UnreadCount count={unread} size={10} padding="2px 7px" radius={8} />
      </div>
      {session && (
        <div
          style={{
            marginTop: 8,
            padding: '6px 8px',
            background: 'var(--pair-strip-surface)',
            borderRadius: 4,
            border: '1px solid var(--pair-strip-border)',
            fontSize: 11,
            color: 'var(--text-session)',
            display: 'flex',
            alignItems: 'center',
            gap: 6,
          }}
        >
          <span>{session.badge}</span>
          <span style={{ fontFamily: fonts.mono, ...ellipsis }}>{`${session.parent}/claude`}</span>
          {session.model && <ModelChip model={shortModelName(session.model)} />}
          <span style={{ fontSize: 8, color: 'var(--text-faint)', fontFamily: fonts.mono }}>{`${session.turnCount}t`}</span>
          {session.guestEnabled && <OpenChip />}
        </div>
      )}
      {missedCall && <MissedCallLine from={user.handle} style={{ marginTop: 8 }} />}
      {unread > 0 && thread?.lastMessage && (
        <div style={{ marginTop: 8, fontSize: 11, color: 'var(--text-body)', ...ellipsis }}>{lastMessageText(thread.lastMessage, handle)}</div>
      )}
      <div style={{ display: 'flex', gap: 6, marginTop: 10 }}>
        <button
          data-testid="paired-message"
          onClick={() => onMessage(user.handle)}
          style={{ ...button, flex: 1, background: 'var(--accent)', color: 'var(--text)' }}
        >
          {unread > 0 ? `Message (${unread})` : 'Message'}
        </button>
        {onSession && !offline && (
          <button
            data-testid="paired-session"
            onClick={() => onSession(user.handle)}
            style={{ ...button, flex: 1, background: 'var(--session-button-surface)', color: 'var(--accent)', borderColor: 'var(--session-button-border)' }}
          >
            Session
          </button>
        )}
        {onWatch && !offline && user.isLive && user.roomId && (
          <button
            data-testid="paired-watch"
            onClick={() => onWatch(user.roomId!, user.handle)}
            style={{ ...button, padding: '7px 10px', background: 'var(--chip-watch-surface)', color: 'var(--watch)', borderColor: 'var(--chip-watch-border)' }}
          >
            Watch
          </button>
        )}
        {onCall && !offline && (
          <button
            data-testid="paired-call"
            onClick={() => onCall(user.handle)}
            style={{ ...button, padding: '7px 12px', background: 'var(--open-surface)', color: 'var(--success)', borderColor: 'var(--success-border)' }}
          >
            Call
          </button>
        )}
        {onUnpair && (
          <button
            data-testid="paired-end"
            onClick={onUnpair}
            style={{ ...button, padding: '7px 10px', fontSize: 11, background: 'var(--end-surface)', color: 'var(--text-dim)', borderColor: 'var(--danger-border-soft)' }}
          >
            Unpair
          </button>
        )}
      </div>
    </div>
  );
}
