import type { FrameFeed } from './types';

/** An <img>-ready address for one JPEG frame given as base64. */
export function jpegFrameUrl(base64: string): string {
  return `data:image/jpeg;base64,${base64}`;
}

/** A feed the owner pushes frames into; subscribers get each frame as it comes. */
export class PushedFrames implements FrameFeed {
  private newest: string | null = null;
  private readonly listeners = new Set<(imageUrl: string) => void>();

  push(imageUrl: string): void {
    this.newest = imageUrl;
    for (const listener of Array.from(this.listeners)) listener(imageUrl);
  }

  subscribe(onFrame: (imageUrl: string) => void): () => void {
    this.listeners.add(onFrame);
    return () => this.listeners.delete(onFrame);
  }

  latest(): string | null {
    return this.newest;
  }

  /** Drops every subscriber and the last frame (the call ended). */
  clear(): void {
    this.listeners.clear();
    this.newest = null;
  }
}
