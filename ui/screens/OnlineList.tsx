// An interim roster: a plain list of who is on the network, until the full roster view takes its place.
// It takes the same inputs and callbacks the application root gives the roster.
import type { PresenceRecord, SessionRecord, ThreadSummary } from '../service/records';

export interface RosterProps {
  handle: string;
  users: PresenceRecord[];
  sessions: SessionRecord[];
  threads: ThreadSummary[];
  presenceError: boolean;
  isLive: boolean;
  pairedWith: string | null;
  onUserClick: (handle: string) => void;
  onSignOut?: () => void;
  onCompact?: () => void;
}

/** Everyone but the user, active entries first (the list's own order). */
export function othersOf(users: PresenceRecord[], handle: string): PresenceRecord[] {
  return users.filter((u) => u.handle !== handle);
}

export function unreadTotal(threads: ThreadSummary[]): number {
  return threads.reduce((sum, t) => sum + (t.unread > 0 ? t.unread : 0), 0);
}

export function OnlineList({ handle, users, threads, presenceError, onUserClick, onSignOut, onCompact }: RosterProps) {
  const others = othersOf(users, handle);
  const unread = unreadTotal(threads);
  return (
    <div data-testid="online-list" style={{ height: '100%', display: 'flex', flexDirection: 'column', background: '#0a0a0a', color: '#fff' }}>
      <div
        style={{
          padding: '10px 14px',
          borderBottom: '1px solid #191919',
          display: 'flex',
          justifyContent: 'space-between',
          alignItems: 'center',
        }}
      >
        <span style={{ fontSize: 14, fontWeight: 600, color: '#ddd' }}>/quarn</span>
        <span style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          {unread > 0 && (
            <span
              data-testid="unread-total"
              style={{ background: '#6B8FFF', color: '#fff', fontSize: 10, padding: '2px 6px', borderRadius: 8, fontWeight: 600 }}
            >
              {unread}
            </span>
          )}
          {onSignOut && (
            <button
              data-testid="sign-out"
              onClick={onSignOut}
              style={{ background: 'transparent', border: 'none', color: '#ff6b6b', fontSize: 11, cursor: 'pointer', padding: 0 }}
            >
              Sign out
            </button>
          )}
          {onCompact && (
            <span
              data-testid="compact"
              title="Compact mode"
              onClick={onCompact}
              style={{ fontSize: 11, color: '#333', padding: '2px 4px', cursor: 'pointer' }}
            >
              «
            </span>
          )}
        </span>
      </div>
      <div style={{ flex: 1, overflowY: 'auto', padding: '6px 8px' }}>
        {presenceError && (
          <div data-testid="presence-error" style={{ fontSize: 11, color: '#ef4444', padding: '6px 4px' }}>
            Can't reach /quarn
          </div>
        )}
        {others.map((user) => (
          <div
            key={`${user.status}:${user.handle}`}
            data-testid="online-row"
            onClick={() => onUserClick(user.handle)}
            style={{
              background: '#111',
              borderRadius: 6,
              padding: '8px 10px',
              marginBottom: 4,
              cursor: 'pointer',
              opacity: user.status === 'away' ? 0.6 : 1,
            }}
          >
            <div style={{ fontSize: 13, fontWeight: 500, color: user.status === 'away' ? '#666' : '#eee' }}>
              {user.status === 'active' && <span style={{ color: '#22c55e' }}>● </span>}@{user.handle}
            </div>
            <div style={{ fontSize: 11, color: '#888', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
              {user.status === 'away' ? user.ago ?? '' : user.oneLiner}
            </div>
          </div>
        ))}
        {others.length === 0 && !presenceError && (
          <div style={{ fontSize: 11, color: '#555', padding: '6px 4px' }}>No one else is online</div>
        )}
      </div>
    </div>
  );
}
