import { useCallback, useEffect, useRef, useState } from 'react';

import { useServices } from '../../api/AppServices';
import { COMPACT_SIZE, EXPANDED_SIZE, expandedSizeToRestore, NARROWEST_LAYOUT, resizeWindow, type WindowSize } from './windowSize';

export interface CompactWindow {
  /** The strip of online faces is shown instead of the layout. */
  compact: boolean;
  /** Read while handling an event: the state as of now, not as of the last render. */
  isCompact(): boolean;
  enterCompact(): void;
  leaveCompact(): void;
}

/** The window's two sizes: the layout, and the narrow strip; expanding returns to the size before it. */
export function useCompactWindow(): CompactWindow {
  const { bridge } = useServices();
  const [compact, setCompact] = useState(false);
  const compactRef = useRef(compact);
  compactRef.current = compact;
  // The size the user gave the window before the strip: expanding returns to it.
  const expandedSize = useRef<WindowSize | null>(null);

  // The strip is never shown at start: a window left strip-narrow by the last run opens expanded.
  useEffect(() => {
    if (window.innerWidth > 0 && window.innerWidth < NARROWEST_LAYOUT) resizeWindow(bridge, EXPANDED_SIZE.width, EXPANDED_SIZE.height);
  }, [bridge]);

  const enterCompact = useCallback(() => {
    expandedSize.current = { width: window.innerWidth, height: window.innerHeight };
    setCompact(true);
    resizeWindow(bridge, COMPACT_SIZE.width, COMPACT_SIZE.height);
  }, [bridge]);

  const leaveCompact = useCallback(() => {
    setCompact(false);
    const size = expandedSizeToRestore(expandedSize.current);
    resizeWindow(bridge, size.width, size.height);
  }, [bridge]);

  const isCompact = useCallback(() => compactRef.current, []);
  return { compact, isCompact, enterCompact, leaveCompact };
}
