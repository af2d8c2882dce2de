// The roster's header: the title that opens the menu, the online dot, LIVE, the unread total and compact.
import { useRef, useState, type CSSProperties } from 'react';

import { HeaderBar } from '../../theme/layout';
import { useDismissable } from '../../theme/useDismissable';
import { privacyState } from '../settings/privacyText';
import { usePrivacy } from '../settings/usePrivacy';
import { ellipsis, LiveChip, pressable } from './parts';

interface Props {
  handle: string;
  anyoneOnline: boolean;
  /** The presence list is stale: whether anyone is online is not known now. */
  stale?: boolean;
  isLive: boolean;
  /** How many watch the user's broadcast. */
  viewers?: number;
  unreadTotal: number;
  onCopyInvite: () => void;
  onSignOut?: () => void;
  /** Signing out ends this pairing: the question says so. */
  pairedWith?: string | null;
  onCompact?: () => void;
  onGoLive?: () => void;
  onStopLive?: () => void;
  ringSound?: { isOn: () => boolean; toggle: () => void };
  onSearch?: () => void;
  onSettings?: () => void;
}

function MenuItem({ label, color, testId, onClick }: { label: string; color: string; testId: string; onClick: () => void }) {
  const [hovered, setHovered] = useState(false);
  const style: CSSProperties = {
    display: 'block',
    width: '100%',
    textAlign: 'left',
    background: hovered ? 'var(--surface-higher)' : 'transparent',
    border: 'none',
    padding: '8px 12px',
    fontSize: 12,
    color,
    cursor: 'pointer',
  };
  return (
    <button data-testid={testId} style={style} onClick={onClick} onMouseEnter={() => setHovered(true)} onMouseLeave={() => setHovered(false)}>
      {label}
    </button>
  );
}

/** Signing out ends every loop and forgets the sign-in: it asks once more, inside the menu. */
function SignOutConfirm({ handle, pairedWith, onConfirm, onCancel }: { handle: string; pairedWith: string | null; onConfirm: () => void; onCancel: () => void }) {
  const button: CSSProperties = { flex: 1, border: 'none', borderRadius: 4, padding: '5px 8px', fontSize: 11, fontWeight: 600, cursor: 'pointer' };
  return (
    <div data-testid="sign-out-question" style={{ padding: '8px 12px', borderTop: '1px solid var(--border-high)' }}>
      <div style={{ fontSize: 11, color: 'var(--text-bright)', marginBottom: pairedWith ? 2 : 6, ...ellipsis }}>Sign out of @{handle}?</div>
      {pairedWith && (
        <div data-testid="sign-out-pairing" style={{ fontSize: 11, color: 'var(--text-muted)', marginBottom: 6 }}>
          This ends your pairing with @{pairedWith}.
        </div>
      )}
      <div style={{ display: 'flex', gap: 6 }}>
        <button data-testid="sign-out-confirm" onClick={onConfirm} style={{ ...button, background: 'var(--sign-out)', color: 'var(--surface-page)' }}>
          Sign out
        </button>
        <button data-testid="sign-out-cancel" autoFocus onClick={onCancel} style={{ ...button, background: 'var(--surface-button)', color: 'var(--text-strong)' }}>
          Cancel
        </button>
      </div>
    </div>
  );
}

export function RosterHeader(props: Props) {
  const { handle, anyoneOnline, stale = false, isLive, viewers = 0, unreadTotal, onCopyInvite, onSignOut, pairedWith = null, onCompact, onGoLive, onStopLive, ringSound, onSearch, onSettings } = props;
  const [privacy] = usePrivacy();
  const privacyLine = privacyState(privacy, Date.now());
  const [menuOpen, setMenuOpenState] = useState(false);
  const [confirmingSignOut, setConfirmingSignOut] = useState(false);
  const setMenuOpen = (open: boolean | ((was: boolean) => boolean)) => {
    setMenuOpenState(open);
    setConfirmingSignOut(false);
  };
  // The title toggles the menu itself, so a press on it is not "outside".
  const menuArea = useRef<HTMLDivElement>(null);
  useDismissable(menuOpen, menuArea, () => setMenuOpen(false));
  const item = (label: string, color: string, testId: string, action: () => void) => (
    <MenuItem
      label={label}
      color={color}
      testId={testId}
      onClick={() => {
        setMenuOpen(false);
        action();
      }}
    />
  );
  return (
    <HeaderBar role="banner" style={{ padding: '10px 14px', justifyContent: 'space-between', position: 'relative' }}>
      <div ref={menuArea} style={{ display: 'flex', alignItems: 'center', gap: 6, position: 'relative', minWidth: 0 }}>
        {/* The screen's title is also the menu's button: a heading around it lets a reader jump to it. */}
        <h1 style={{ margin: 0, fontSize: 'inherit', fontWeight: 'inherit' }}>
          <span
            data-testid="roster-title"
            onClick={() => setMenuOpen((open) => !open)}
            {...pressable(() => setMenuOpen((open) => !open))}
            style={{ fontSize: 14, fontWeight: 600, color: 'var(--text-title)', cursor: 'pointer', userSelect: 'none' }}
          >
            /quarn
          </span>
        </h1>
        {anyoneOnline && (
          <span
            data-testid="online-dot"
            style={{ width: 6, height: 6, borderRadius: '50%', flexShrink: 0, background: stale ? 'var(--away)' : 'var(--online)' }}
          />
        )}
        {privacyLine && (
          <span data-testid="privacy-state" title={privacyLine} style={{ fontSize: 10, color: 'var(--text-muted)', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
            {privacyLine}
          </span>
        )}
        {isLive && <LiveChip padding="1px 4px" />}
        {isLive && (
          <span data-testid="live-viewers" style={{ fontSize: 10, color: 'var(--text-dim)', whiteSpace: 'nowrap' }}>
            {viewers === 1 ? '1 watching' : `${viewers} watching`}
          </span>
        )}
        {menuOpen && (
          <div
            data-testid="roster-menu"
            style={{
              position: 'absolute',
              top: '100%',
              left: 0,
              marginTop: 4,
              background: 'var(--surface-high)',
              border: '1px solid var(--border-menu)',
              borderRadius: 6,
              padding: '4px 0',
              minWidth: 'min(130px, calc(100vw - 28px))',
              // A narrow window keeps the whole menu inside it; a long handle ends in an ellipsis.
              maxWidth: 'calc(100vw - 28px)',
              zIndex: 10,
              boxShadow: '0 6px 20px var(--shadow)',
            }}
          >
            <div data-testid="menu-handle" title={`@${handle}`} style={{ padding: '6px 12px', fontSize: 11, color: 'var(--text-sub)', borderBottom: '1px solid var(--border-high)', ...ellipsis }}>
              @{handle}
            </div>
            {onGoLive && !isLive && item('Go Live', 'var(--live)', 'menu-go-live', onGoLive)}
            {onStopLive && isLive && item('Stop Live', 'var(--text-muted)', 'menu-stop-live', onStopLive)}
            {onSearch && item('Search messages', 'var(--text-muted)', 'menu-search', onSearch)}
            {onSettings && item('Settings', 'var(--text-muted)', 'menu-settings', onSettings)}
            {item('Copy invite link', 'var(--text-muted)', 'menu-copy-invite', onCopyInvite)}
            {ringSound && item(ringSound.isOn() ? 'Call sound: on' : 'Call sound: off', 'var(--text-muted)', 'menu-ring-sound', ringSound.toggle)}
            {onSignOut && !confirmingSignOut && (
              <MenuItem label="Sign out" color="var(--sign-out)" testId="sign-out" onClick={() => setConfirmingSignOut(true)} />
            )}
            {onSignOut && confirmingSignOut && (
              <SignOutConfirm
                handle={handle}
                pairedWith={pairedWith}
                onConfirm={() => {
                  setMenuOpen(false);
                  onSignOut();
                }}
                onCancel={() => setMenuOpen(false)}
              />
            )}
          </div>
        )}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexShrink: 0 }}>
        {unreadTotal > 0 && (
          <span
            data-testid="unread-total"
            role="status"
            aria-label={unreadTotal === 1 ? '1 unread message' : `${unreadTotal} unread messages`}
            style={{ background: 'var(--accent)', color: 'var(--text)', fontSize: 10, padding: '2px 6px', borderRadius: 8, fontWeight: 600 }}
          >
            {unreadTotal}
          </span>
        )}
        {onCompact && (
          <span
            data-testid="compact"
            title="Compact mode"
            aria-label="Compact mode"
            onClick={onCompact}
            {...pressable(onCompact)}
            style={{ fontSize: 11, color: 'var(--text-control)', padding: '2px 4px', cursor: 'pointer' }}
          >
            «
          </span>
        )}
      </div>
    </HeaderBar>
  );
}
