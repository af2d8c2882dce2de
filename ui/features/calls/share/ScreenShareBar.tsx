import { useEffect, useState } from 'react';

import type { MediaView, ShareSource } from '../rtc/types';
import type { CallInfo } from '../types';
import { PageScreenViewer } from './PageScreenViewer';
import { SharePicker, smallButton } from './SharePicker';

interface Props {
  partner: string;
  callState: CallInfo | null;
  remoteScreen: MediaView | null;
  shareSources(): Promise<ShareSource[] | null>;
  startSharing(sourceId: string | null): Promise<string | null>;
  stopSharing(): void;
  openViewer(): void;
}

const row = { display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 6, margin: '0 12px 6px', fontSize: 10 } as const;

/**
 * Screen sharing in a connected call: Share screen (with the app's picker, or the browser's own),
 * what is being shared and by whom, Stop sharing, and the way back to the viewer.
 */
export function ScreenShareBar({ partner, callState, remoteScreen, shareSources, startSharing, stopSharing, openViewer }: Props) {
  const [sources, setSources] = useState<ShareSource[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [pageViewerOpen, setPageViewerOpen] = useState(true);
  const partnerSharing = callState?.partnerSharing === true;
  // Each new share opens the viewer again.
  useEffect(() => {
    if (partnerSharing) setPageViewerOpen(true);
  }, [partnerSharing]);
  if (callState?.state !== 'connected') return null;
  const sharing = callState.sharing === true;
  // A browser receives the screen as a stream for the page to show; the shell draws it natively.
  const pageStream = remoteScreen?.kind === 'stream' ? remoteScreen.stream : null;

  const share = async (sourceId: string | null) => {
    setSources(null);
    setBusy(true);
    await startSharing(sourceId);
    setBusy(false);
  };
  const openPicker = async () => {
    setBusy(true);
    const listed = await shareSources().catch(() => [] as ShareSource[]);
    setBusy(false);
    // No list: the host asks the user itself when the share starts.
    if (listed === null) await share(null);
    else setSources(listed);
  };
  const viewer = () => {
    if (pageStream) setPageViewerOpen(true);
    else openViewer();
  };

  return (
    <>
      {partnerSharing && (
        <div data-testid="share-remote" role="status" style={row}>
          <span style={{ color: 'var(--text-bright)' }}>@{partner} is sharing their screen</span>
          <button data-testid="share-open-viewer" onClick={viewer} style={smallButton}>
            Open viewer
          </button>
        </div>
      )}
      {sharing ? (
        <div data-testid="share-local" role="status" style={row}>
          <span style={{ display: 'flex', alignItems: 'center', gap: 5, color: 'var(--text-bright)' }}>
            <span aria-hidden style={{ width: 6, height: 6, borderRadius: '50%', background: 'var(--danger)' }} />
            You are sharing your screen
          </span>
          <button data-testid="share-stop" onClick={stopSharing} style={{ ...smallButton, background: 'var(--danger)', border: '1px solid var(--danger)', color: 'var(--text)' }}>
            Stop sharing
          </button>
        </div>
      ) : (
        sources === null && (
          <div style={row}>
            <span data-testid="share-notice" aria-live="polite" style={{ color: 'var(--text-faint)', minWidth: 0 }}>
              {callState.shareNotice ?? ''}
            </span>
            <button data-testid="share-screen" disabled={busy} onClick={() => void openPicker()} style={smallButton}>
              Share screen
            </button>
          </div>
        )
      )}
      {sources !== null && !sharing && <SharePicker sources={sources} onPick={(source) => void share(source.id)} onCancel={() => setSources(null)} />}
      {partnerSharing && pageStream && pageViewerOpen && <PageScreenViewer stream={pageStream} partner={partner} onClose={() => setPageViewerOpen(false)} />}
    </>
  );
}
