import { useEffect, useRef, useState } from 'react';

import { smallButton } from './SharePicker';

interface Props {
  stream: MediaStream;
  partner: string;
  onClose: () => void;
}

/**
 * The far side's screen over the whole page, where the page's own WebRTC receives it (a browser):
 * fitted, or at its real size with scrolling after a double-click. The shell shows it in a window of
 * its own instead.
 */
export function PageScreenViewer({ stream, partner, onClose }: Props) {
  const video = useRef<HTMLVideoElement>(null);
  const [actualSize, setActualSize] = useState(false);
  useEffect(() => {
    const element = video.current;
    if (!element || element.srcObject === stream) return;
    element.srcObject = stream;
    void Promise.resolve(element.play()).catch(() => undefined);
  }, [stream]);
  return (
    <div
      data-testid="screen-viewer"
      role="dialog"
      aria-label={`@${partner} is sharing their screen`}
      style={{ position: 'fixed', inset: 0, zIndex: 20, display: 'flex', flexDirection: 'column', background: 'var(--surface-video)' }}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', padding: '4px 8px', fontSize: 10, color: 'var(--text-sub)' }}>
        <span>@{partner}'s screen · double-click for {actualSize ? 'fit' : 'actual size'}</span>
        <button data-testid="screen-viewer-close" onClick={onClose} style={smallButton}>
          Close
        </button>
      </div>
      <div style={{ flex: 1, minHeight: 0, overflow: actualSize ? 'auto' : 'hidden' }} onDoubleClick={() => setActualSize((actual) => !actual)}>
        <video
          data-testid="screen-viewer-video"
          ref={video}
          autoPlay
          playsInline
          muted
          style={actualSize ? { display: 'block' } : { display: 'block', width: '100%', height: '100%', objectFit: 'contain' }}
        />
      </div>
    </div>
  );
}
