/** GitHub's public profile picture of a handle at the given pixel size. */
export function avatarUrl(handle: string, size: number): string {
  return `https://github.com/${encodeURIComponent(handle)}.png?size=${size}`;
}

/**
 * The handles whose picture could not be loaded. The app keeps one set for its whole run, so a handle
 * whose picture failed never asks again.
 */
export class FailedAvatars {
  private readonly handles = new Set<string>();

  note(handle: string): void {
    this.handles.add(handle.toLowerCase());
  }

  has(handle: string): boolean {
    return this.handles.has(handle.toLowerCase());
  }
}
