// "Your account": a copy of everything the service holds about the user, and deleting the account
// after the user typed their handle.
import { useState, type CSSProperties } from 'react';

import { useServices } from '../../api/AppServices';
import type { AccountDeletion } from '../../api/types';
import { saveDownload } from '../../bridge/shell';

const note: CSSProperties = { fontSize: 11, color: 'var(--text-muted)', marginTop: 6, lineHeight: 1.45 };
const button: CSSProperties = { background: 'var(--surface-button)', border: 'none', borderRadius: 4, color: 'var(--text-strong)', fontSize: 11, padding: '5px 10px', cursor: 'pointer' };
const dangerButton: CSSProperties = { ...button, background: 'var(--danger)', color: 'var(--text)' };

/** The file an export is saved as. */
export function exportFileName(handle: string): string {
  return `quarn-${handle}-export.json`;
}

/** Whether what the user typed names their own handle (with or without the @). */
export function confirmsHandle(typed: string, handle: string): boolean {
  return typed.trim().replace(/^@/, '').toLowerCase() === handle.toLowerCase();
}

type ExportState = { kind: 'idle' } | { kind: 'working' } | { kind: 'saved'; path: string } | { kind: 'failed'; reason: string };

function useExport(handle: string): [ExportState, () => void] {
  const { client, bridge } = useServices();
  const [state, setState] = useState<ExportState>({ kind: 'idle' });
  const run = () => {
    setState({ kind: 'working' });
    void (async () => {
      try {
        const answer = await client.authenticatedRequest('GET', '/account/export');
        if (!answer.ok || answer.data === null || typeof answer.data !== 'object') {
          setState({ kind: 'failed', reason: `The service answered ${answer.status}.` });
          return;
        }
        const saved = await saveDownload(bridge, exportFileName(handle), JSON.stringify(answer.data, null, 2));
        setState({ kind: 'saved', path: saved.path });
      } catch (error) {
        setState({ kind: 'failed', reason: error instanceof Error ? error.message : String(error) });
      }
    })();
  };
  return [state, run];
}

function DeleteConfirmation({ handle, onDelete, onCancel }: { handle: string; onDelete: (confirm: string) => Promise<AccountDeletion>; onCancel: () => void }) {
  const [typed, setTyped] = useState('');
  const [deleting, setDeleting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const confirmed = confirmsHandle(typed, handle);
  return (
    <form
      data-testid="delete-account-confirm"
      role="alertdialog"
      aria-label="Delete your account"
      onSubmit={(event) => {
        event.preventDefault();
        if (!confirmed || deleting) return;
        setDeleting(true);
        setFailure(null);
        void onDelete(handle).then((outcome) => {
          // On success the app leaves for the sign-in screen and this form is gone.
          if (!outcome.deleted) {
            setDeleting(false);
            setFailure(outcome.reason);
          }
        });
      }}
      style={{ background: 'var(--danger-surface)', border: '1px solid var(--danger-border)', borderRadius: 6, padding: 8, marginTop: 6 }}
    >
      <div style={{ fontSize: 12, color: 'var(--text-body)', lineHeight: 1.45 }}>
        This removes @{handle} from /quarn: your profile, presence, pairing, blocks, shared sessions and sign-ins on every computer. People you wrote to keep
        their conversations, shown as from a deleted user. It cannot be undone.
      </div>
      <label style={{ display: 'block', fontSize: 11, color: 'var(--text-sub)', margin: '8px 0 4px' }} htmlFor="delete-account-handle">
        Type your handle to confirm
      </label>
      <input
        id="delete-account-handle"
        data-testid="delete-account-handle"
        placeholder={handle}
        autoComplete="off"
        value={typed}
        onChange={(e) => setTyped(e.target.value)}
        style={{ width: '100%', boxSizing: 'border-box', background: 'var(--surface-raised)', border: '1px solid var(--border-high)', borderRadius: 4, color: 'var(--text-strong)', padding: '4px 6px', fontSize: 12 }}
      />
      {failure && (
        <div role="alert" data-testid="delete-account-error" style={{ ...note, color: 'var(--danger)' }}>
          {failure}
        </div>
      )}
      <div style={{ display: 'flex', gap: 6, marginTop: 8 }}>
        <button data-testid="delete-account-submit" type="submit" disabled={!confirmed || deleting} style={{ ...dangerButton, opacity: confirmed && !deleting ? 1 : 0.5 }}>
          {deleting ? 'Deleting…' : 'Delete my account'}
        </button>
        <button data-testid="delete-account-cancel" type="button" onClick={onCancel} style={button} disabled={deleting}>
          Cancel
        </button>
      </div>
    </form>
  );
}

export function AccountSection({ handle, onDeleteAccount }: { handle: string; onDeleteAccount: (confirm: string) => Promise<AccountDeletion> }) {
  const [exported, startExport] = useExport(handle);
  const [confirming, setConfirming] = useState(false);
  return (
    <>
      <div style={{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>
        <button data-testid="export-data" style={button} onClick={startExport} disabled={exported.kind === 'working'}>
          {exported.kind === 'working' ? 'Exporting…' : 'Export my data'}
        </button>
        {!confirming && (
          <button data-testid="delete-account" style={{ ...button, color: 'var(--danger)' }} onClick={() => setConfirming(true)}>
            Delete my account…
          </button>
        )}
      </div>
      <div role="status" aria-live="polite">
        {exported.kind === 'saved' && (
          <div data-testid="export-saved" style={note}>
            Saved to {exported.path}
          </div>
        )}
        {exported.kind === 'failed' && (
          <div data-testid="export-failed" style={{ ...note, color: 'var(--danger)' }}>
            Export failed: {exported.reason}
          </div>
        )}
      </div>
      {exported.kind === 'idle' && <div style={note}>One JSON file of everything /quarn holds about you: profile, messages, handoffs, pairing and calls, blocks.</div>}
      {confirming && <DeleteConfirmation handle={handle} onDelete={onDeleteAccount} onCancel={() => setConfirming(false)} />}
    </>
  );
}
