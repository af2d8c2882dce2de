/** GitHub's public profile picture of a handle at the given pixel size. */
export function avatarUrl(handle: string, size: number): string {
  return `https://github.com/${encodeURIComponent(handle)}.png?size=${size}`;
}
