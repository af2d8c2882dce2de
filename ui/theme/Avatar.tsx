// A person's round GitHub picture, or their initial on a tile once the picture has failed to load.
// The failed set lives for the whole process, so a handle whose picture failed never asks again.
import { memo, useState } from 'react';

import { avatarUrl } from './avatar';
import { colors } from './colors';

const failedAvatars = new Set<string>();

/** Remembers for the rest of the process that this handle's picture cannot be loaded. */
export function noteAvatarFailed(handle: string): void {
  failedAvatars.add(handle.toLowerCase());
}

export function avatarFailed(handle: string): boolean {
  return failedAvatars.has(handle.toLowerCase());
}

/** Tests start from a process where no picture has failed. */
export function resetFailedAvatarsForTesting(): void {
  failedAvatars.clear();
}

interface Props {
  handle: string;
  size: number;
  away?: boolean;
}

export const Avatar = memo(function Avatar({ handle, size, away = false }: Props) {
  const [failed, setFailed] = useState(() => avatarFailed(handle));
  const shape = { width: size, height: size, borderRadius: '50%', flexShrink: 0, opacity: away ? 0.5 : 1 } as const;
  if (failed || avatarFailed(handle)) {
    return (
      <div
        data-testid="avatar-initial"
        style={{
          ...shape,
          background: colors.avatarTile,
          color: colors.textDim,
          fontWeight: 600,
          fontSize: size * 0.45,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          userSelect: 'none',
        }}
      >
        {handle.charAt(0).toUpperCase()}
      </div>
    );
  }
  return (
    <img
      data-testid="avatar-image"
      src={avatarUrl(handle, size * 2)}
      alt=""
      width={size}
      height={size}
      onError={() => {
        noteAvatarFailed(handle);
        setFailed(true);
      }}
      style={{ ...shape, display: 'block', objectFit: 'cover' }}
    />
  );
});
