import { setWindowSize } from '../../bridge/shell';

export const COMPACT_SIZE = { width: 56, height: 500 } as const;
export const EXPANDED_SIZE = { width: 320, height: 500 } as const;

/** Asks the shell for a window size; a refusal leaves the window as it is. */
export function resizeWindow(width: number, height: number): void {
  setWindowSize(width, height).catch((error: unknown) => console.warn('resizeWindow error:', error));
}
