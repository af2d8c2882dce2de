// Shows one side's video, whichever engine carries it: a MediaStream in a <video> element (the web
// view's own WebRTC) or successive JPEG frames in an <img> (the shell's engine).
import { useEffect, useRef, useState, type CSSProperties } from 'react';

import type { FrameFeed, MediaView } from './rtc/types';

interface Props {
  view: MediaView | null;
  /** Shown (the element may stay in place hidden, so a stream's sound is still heard). */
  visible: boolean;
  /** The user's own preview: mirrored, and never played aloud. */
  local?: boolean;
  testId: string;
}

const filling: CSSProperties = { width: '100%', height: '100%', objectFit: 'cover' };

export function MediaTile({ view, visible, local = false, testId }: Props) {
  const style: CSSProperties = { ...filling, display: visible ? 'block' : 'none', transform: local ? 'scaleX(-1)' : undefined };
  if (view?.kind === 'frames') return visible ? <FrameImage frames={view.frames} style={style} testId={testId} /> : null;
  return <StreamVideo stream={view?.kind === 'stream' ? view.stream : null} muted={local} style={style} testId={testId} />;
}

function StreamVideo({ stream, muted, style, testId }: { stream: MediaStream | null; muted: boolean; style: CSSProperties; testId: string }) {
  const element = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const video = element.current;
    if (!video || !stream || video.srcObject === stream) return;
    video.srcObject = stream;
    try {
      // Autoplay may be refused; the element still shows the stream once it can play.
      void Promise.resolve(video.play()).catch(() => undefined);
    } catch {
      // An element that cannot play at all (no media support) shows nothing, which is all there is to do.
    }
  }, [stream]);
  return <video data-testid={testId} ref={element} autoPlay playsInline muted={muted} style={style} />;
}

function FrameImage({ frames, style, testId }: { frames: FrameFeed; style: CSSProperties; testId: string }) {
  const [src, setSrc] = useState<string | null>(() => frames.latest());
  useEffect(() => frames.subscribe(setSrc), [frames]);
  return src ? <img data-testid={testId} src={src} alt="" style={style} /> : null;
}
