import type { CSSProperties } from 'react';

import { CenteredScreen } from '../../theme/layout';
import { STARTUP_DEADLINE_MS, type StartupWait } from '../signin/useStartup';

interface Stuck {
  waitingOn: StartupWait;
  /** The service's host name, named when it is the one not answering. */
  serviceHost: string;
  onRetry: () => void;
  onSignIn: () => void;
}

/** Why the start-up is stuck, in the user's words. */
export function stuckText(waitingOn: StartupWait, serviceHost: string): { headline: string; reason: string } {
  const seconds = Math.round(STARTUP_DEADLINE_MS / 1000);
  if (waitingOn === 'service') {
    return { headline: "Can't reach /quarn", reason: `${serviceHost} did not answer within ${seconds} s, so your sign-in could not be renewed.` };
  }
  return { headline: 'Still starting', reason: `The stored sign-in could not be read within ${seconds} s.` };
}

const button: CSSProperties = { border: 'none', borderRadius: 6, padding: '6px 16px', fontSize: 12, fontWeight: 600, cursor: 'pointer' };

/**
 * The start-up splash: "/quarn" centred while the stored sign-in is checked; when the check hangs past
 * its deadline, what it is waiting on, with a retry and the way to the sign-in screen.
 */
export function Splash({ stuck }: { stuck?: Stuck | null }) {
  const text = stuck ? stuckText(stuck.waitingOn, stuck.serviceHost) : null;
  return (
    <CenteredScreen data-testid="splash" style={{ gap: 10, color: 'var(--text-ghost)', fontSize: 14, fontWeight: 600, textAlign: 'center' }}>
      <div>/quarn</div>
      {stuck && text && (
        <div data-testid="splash-stuck" role="alert" style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 8, maxWidth: 240 }}>
          <div style={{ fontSize: 13, color: 'var(--text-title)' }}>{text.headline}</div>
          <div data-testid="splash-reason" style={{ fontSize: 11, fontWeight: 400, color: 'var(--text-muted)', lineHeight: 1.5, overflowWrap: 'anywhere' }}>
            {text.reason}
          </div>
          <div style={{ display: 'flex', gap: 8, marginTop: 4 }}>
            <button data-testid="splash-retry" onClick={stuck.onRetry} style={{ ...button, background: 'var(--accent)', color: 'var(--text)' }}>
              Try again
            </button>
            <button data-testid="splash-sign-in" onClick={stuck.onSignIn} style={{ ...button, background: 'var(--surface-button)', color: 'var(--text-strong)' }}>
              Sign in
            </button>
          </div>
        </div>
      )}
    </CenteredScreen>
  );
}
