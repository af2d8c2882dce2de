import type { AuthStatus } from '../bridge/commands';

interface Props {
  status: AuthStatus;
  onSignOut: () => void;
}

/** Says whether a sign-in is stored, and offers to forget it. */
export function SignInStatus({ status, onSignOut }: Props) {
  return (
    <div
      data-testid="sign-in-status"
      style={{
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 12,
        padding: 20,
        boxSizing: 'border-box',
        background: '#0a0a0a',
        textAlign: 'center',
      }}
    >
      <div style={{ fontSize: 28, fontWeight: 700, color: '#ddd' }}>/quarn</div>
      {status.authenticated ? (
        <>
          <div data-testid="signed-in-as" style={{ fontSize: 12, color: '#22c55e' }}>
            Signed in as @{status.handle}
          </div>
          <button
            data-testid="sign-out"
            onClick={onSignOut}
            style={{ background: '#333', color: '#fff', border: 'none', borderRadius: 6, padding: '6px 16px', fontSize: 12 }}
          >
            Sign out
          </button>
        </>
      ) : (
        <div data-testid="signed-out" style={{ fontSize: 12, color: '#888' }}>
          Not signed in
        </div>
      )}
    </div>
  );
}
