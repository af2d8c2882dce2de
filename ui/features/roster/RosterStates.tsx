// What the list area shows when there is nobody to list: the error, the empty welcome, no matches.
import { ReconnectLine, type ReconnectSchedule } from './Reconnecting';

export function UnreachableState({ reconnect }: { reconnect?: ReconnectSchedule }) {
  return (
    <div data-testid="roster-error" style={{ textAlign: 'center', color: 'var(--text-dim)', padding: '40px 20px', fontSize: 12, lineHeight: 1.8 }}>
      <div style={{ fontSize: 14, fontWeight: 600, color: 'var(--text-muted)' }}>Can't reach /quarn</div>
      <div style={{ color: 'var(--text-muted)' }}>Check your connection — reconnecting automatically.</div>
      {reconnect && (
        <div style={{ marginTop: 12 }}>
          <ReconnectLine schedule={reconnect} />
        </div>
      )}
    </div>
  );
}

const wideButton = {
  display: 'block',
  width: '100%',
  maxWidth: 220,
  margin: '0 auto 8px',
  borderRadius: 6,
  padding: '8px 20px',
  fontSize: 12,
  fontWeight: 600,
  cursor: 'pointer',
} as const;

export const WELCOME_HANDLE = 'tamsel';

interface EmptyProps {
  inviteAddress: string;
  copied: boolean;
  onCopyInvite: () => void;
  onUserClick: (handle: string) => void;
}

export function EmptyState({ inviteAddress, copied, onCopyInvite, onUserClick }: EmptyProps) {
  return (
    <div data-testid="roster-empty" style={{ textAlign: 'center', color: 'var(--text-dim)', padding: '32px 20px', fontSize: 12, lineHeight: 1.8 }}>
      <div style={{ fontSize: 14, fontWeight: 600, color: 'var(--text-muted)' }}>Quiet in here</div>
      <div style={{ color: 'var(--text-muted)', marginBottom: 16 }}>Say hi, or invite someone to build with</div>
      <button
        data-testid="say-hi"
        onClick={() => onUserClick(WELCOME_HANDLE)}
        style={{ ...wideButton, color: 'var(--text-title)', background: 'var(--surface-high)', border: '1px solid var(--border-menu)' }}
      >
        👋 Say hi to @{WELCOME_HANDLE}
      </button>
      <button
        data-testid="empty-copy-invite"
        onClick={onCopyInvite}
        style={{ ...wideButton, color: 'var(--text)', border: '1px solid transparent', background: copied ? 'var(--success)' : 'var(--accent)', transition: 'background 0.2s' }}
      >
        {copied ? 'Copied!' : 'Copy invite link'}
      </button>
      <div data-testid="invite-address" style={{ fontSize: 10, color: 'var(--text-ghost)', wordBreak: 'break-all' }}>
        {inviteAddress.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')}
      </div>
    </div>
  );
}

export function NoMatch({ query }: { query: string }) {
  return (
    <div data-testid="no-match" style={{ textAlign: 'center', color: 'var(--text-faint)', padding: '24px 16px', fontSize: 12 }}>
      No builders match “{query}”
    </div>
  );
}
