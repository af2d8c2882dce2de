import { useRef } from 'react';

import { checkForUpdate, downloadAndInstallUpdate, restartApp } from '../../bridge/shell';

interface Props {
  version: string;
}

/** Offers a newer signed release; a click checks afresh, installs it and restarts. */
export function UpdateBanner({ version }: Props) {
  // One installation at a time: further clicks while one runs do nothing.
  const busy = useRef(false);
  const install = async () => {
    if (busy.current) return;
    busy.current = true;
    try {
      const release = await checkForUpdate();
      if (!release) return;
      await downloadAndInstallUpdate();
      await restartApp();
    } catch {
      // Nothing shows progress or failure; the banner stays as it was.
    } finally {
      busy.current = false;
    }
  };
  return (
    <div
      data-testid="update-banner"
      onClick={() => void install()}
      style={{
        background: '#111118',
        borderTop: '1px solid #191930',
        color: '#6B8FFF',
        fontSize: 11,
        padding: '6px 12px',
        textAlign: 'center',
        cursor: 'pointer',
        flexShrink: 0,
      }}
    >
      v{version} available — click to install
    </div>
  );
}
