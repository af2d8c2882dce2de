import { useRef, useState } from 'react';

import { checkForUpdate, downloadAndInstallUpdate, restartApp } from '../../bridge/shell';
import { useServices } from '../../api/AppServices';

interface Props {
  version: string;
}

/** Offers a newer signed release; a click checks afresh, installs it and restarts. */
export function UpdateBanner({ version }: Props) {
  const { bridge } = useServices();
  // One installation at a time: further clicks while one runs do nothing.
  const busy = useRef(false);
  const [installing, setInstalling] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const install = async () => {
    if (busy.current) return;
    busy.current = true;
    setInstalling(true);
    setFailure(null);
    try {
      const release = await checkForUpdate(bridge);
      if (!release) {
        setFailure('the release is no longer offered');
        return;
      }
      await downloadAndInstallUpdate(bridge);
      await restartApp(bridge);
    } catch (error) {
      // A download can take a while and fail late: say why, and let a click try again.
      setFailure(String(error));
    } finally {
      busy.current = false;
      setInstalling(false);
    }
  };
  return (
    <div
      data-testid="update-banner"
      onClick={() => void install()}
      style={{
        background: 'var(--surface-notice)',
        borderTop: '1px solid var(--border-tint)',
        color: 'var(--accent)',
        fontSize: 11,
        padding: '6px 12px',
        textAlign: 'center',
        cursor: installing ? 'progress' : 'pointer',
        flexShrink: 0,
      }}
    >
      {installing
        ? `Downloading v${version}… the app restarts when it is installed`
        : failure
          ? `Update failed: ${failure} — click to try again`
          : `v${version} available — click to install`}
    </div>
  );
}
