import type { NativeBridge } from '../../bridge/native';
import { setWindowSize } from '../../bridge/shell';

export const COMPACT_SIZE = { width: 56, height: 500 } as const;
export const EXPANDED_SIZE = { width: 320, height: 500 } as const;

/** Asks the shell for a window size; a refusal leaves the window as it is. */
export function resizeWindow(bridge: NativeBridge, width: number, height: number): void {
  setWindowSize(bridge, width, height).catch((error: unknown) => console.warn('resizeWindow error:', error));
}

export interface WindowSize {
  width: number;
  height: number;
}

/** The size to expand to: the one the window had before the strip, when it was a real layout size. */
export function expandedSizeToRestore(before: WindowSize | null): WindowSize {
  if (!before || before.width <= COMPACT_SIZE.width || before.height <= 0) return { ...EXPANDED_SIZE };
  return { width: Math.round(before.width), height: Math.round(before.height) };
}

/**
 * The window keeps its size across restarts, so quitting while the strip was shown opens the next run
 * strip-narrow, with the whole layout squeezed into it: such a width is not a layout size.
 */
export const NARROWEST_LAYOUT = 120;
