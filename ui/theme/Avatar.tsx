// A person's round GitHub picture, or their initial on a tile once the picture has failed to load.
import { memo, useState } from 'react';

import { useServices } from '../api/AppServices';
import { avatarUrl } from './avatar';

interface Props {
  handle: string;
  size: number;
  away?: boolean;
}

export const Avatar = memo(function Avatar({ handle, size, away = false }: Props) {
  const { failedAvatars } = useServices();
  const [failed, setFailed] = useState(() => failedAvatars.has(handle));
  const shape = { width: size, height: size, borderRadius: '50%', flexShrink: 0, opacity: away ? 0.5 : 1 } as const;
  if (failed || failedAvatars.has(handle)) {
    return (
      <div
        data-testid="avatar-initial"
        style={{
          ...shape,
          background: 'var(--surface-tile)',
          color: 'var(--text-dim)',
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
        failedAvatars.note(handle);
        setFailed(true);
      }}
      style={{ ...shape, display: 'block', objectFit: 'cover' }}
    />
  );
});
