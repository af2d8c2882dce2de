import type { ReactNode } from 'react';

import { CenteredScreen } from '../../theme/layout';
import { UnopenedAddress } from './UnopenedAddress';

interface Props {
  /** The last sign-in ended because the service no longer accepts it. */
  expired?: boolean;
  /** The last sign-out could not reach the service, so the sign-in was only forgotten here. */
  signedOutHereOnly?: boolean;
  /** The user has just deleted their account. */
  accountDeleted?: boolean;
  signingIn: boolean;
  signInTimedOut: boolean;
  /** Set when no browser could be opened: the address to open by hand. */
  unopenedAddress?: string | null;
  /** The address of the sign-in being waited for, offered by hand in case the browser never shows it. */
  address?: string | null;
  onSignIn: () => void;
  /** Stops waiting for the browser. */
  onCancel?: () => void;
  /** The service's domain name, shown in the footer. */
  serviceHost: string;
}

export function signInButtonText(signingIn: boolean, timedOut: boolean, browserOpened = true): string {
  if (timedOut) return 'Try signing in again';
  // Without a browser there is none to wait for: the user opens the address shown below.
  if (signingIn) return browserOpened ? 'Waiting for browser...' : 'Waiting for sign-in...';
  return 'Sign in with GitHub';
}

/** The first screen of a fresh install: starts the browser sign-in and waits for it. */
/** Why the user is on this screen, when it is worth saying. */
function Notice({ testId, children }: { testId: string; children: ReactNode }) {
  return (
    <div
      data-testid={testId}
      role="status"
      style={{ fontSize: 12, color: 'var(--warning)', textAlign: 'center', maxWidth: 220, lineHeight: 1.5 }}
    >
      {children}
    </div>
  );
}

export function signedOutHereOnlyText(serviceHost: string): string {
  return `Signed out on this computer only: ${serviceHost} could not be reached to end the sign-in there.`;
}

export function SignInScreen({
  expired = false,
  signedOutHereOnly = false,
  accountDeleted = false,
  signingIn,
  signInTimedOut,
  unopenedAddress,
  address = null,
  onSignIn,
  onCancel,
  serviceHost,
}: Props) {
  const waiting = signingIn && !signInTimedOut;
  return (
    <CenteredScreen data-testid="sign-in-screen" style={{ color: 'var(--text)', gap: 16 }}>
      <h1 style={{ margin: 0, fontSize: 28, fontWeight: 700, color: 'var(--text-title)' }}>/quarn</h1>
      <div style={{ fontSize: 12, color: 'var(--text-note)', textAlign: 'center', maxWidth: 200, lineHeight: 1.5 }}>
        Build together on Claude Code. Pair up, message, ship.
      </div>
      {expired && !signingIn && <Notice testId="sign-in-expired">Your sign-in has expired. Sign in again to continue.</Notice>}
      {accountDeleted && !signingIn && (
        <Notice testId="account-deleted">Your account was deleted. People you wrote to now see your messages as from a deleted user.</Notice>
      )}
      {signedOutHereOnly && !signingIn && <Notice testId="signed-out-here-only">{signedOutHereOnlyText(serviceHost)}</Notice>}
      <button
        data-testid="sign-in-button"
        onClick={onSignIn}
        disabled={waiting}
        style={{
          background: 'var(--accent)',
          color: 'var(--text)',
          border: 'none',
          borderRadius: 8,
          padding: '10px 24px',
          fontSize: 13,
          fontWeight: 600,
          marginTop: 4,
          width: '100%',
          maxWidth: 200,
          opacity: waiting ? 0.6 : 1,
          cursor: waiting ? 'default' : 'pointer',
        }}
      >
        {signInButtonText(signingIn, signInTimedOut, !unopenedAddress)}
      </button>
      {unopenedAddress && <UnopenedAddress address={unopenedAddress} />}
      {waiting && !unopenedAddress && address && <UnopenedAddress address={address} launched />}
      {waiting && onCancel && (
        <button
          data-testid="sign-in-cancel"
          onClick={onCancel}
          style={{ background: 'none', border: 'none', color: 'var(--text-muted)', fontSize: 11, cursor: 'pointer', padding: 2 }}
        >
          Cancel
        </button>
      )}
      {signInTimedOut && !unopenedAddress && (
        <div
          data-testid="sign-in-hint"
          style={{ fontSize: 11, color: 'var(--text-hint)', textAlign: 'center', maxWidth: 220, lineHeight: 1.5 }}
        >
          Didn't finish in your browser? Reopen the sign-in tab, or click above to retry.
        </div>
      )}
      <div style={{ fontSize: 9, color: 'var(--text-whisper)', marginTop: 12 }}>{serviceHost}</div>
    </CenteredScreen>
  );
}
