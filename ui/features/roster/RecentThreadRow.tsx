// A conversation with someone who is not on the roster right now.
import { memo } from 'react';

import type { ThreadSummary } from '../../api/records';
import { Avatar } from '../../theme/Avatar';
import { formatRelativeTime } from './format';
import { ellipsis, lastMessageText, pressable, UnreadCount, useHover } from './parts';

interface Props {
  thread: ThreadSummary;
  handle: string;
  now: Date;
  onOpen: (handle: string) => void;
}

export const RecentThreadRow = memo(function RecentThreadRow({ thread, handle, now, onOpen }: Props) {
  const [hovered, hover] = useHover();
  const unread = thread.unread > 0 ? thread.unread : 0;
  const last = thread.lastMessage;
  return (
    <div
      data-testid="recent-row"
      data-handle={thread.with}
      onClick={() => onOpen(thread.with)}
      {...pressable(() => onOpen(thread.with))}
      {...hover}
      style={{
        padding: '8px 10px 8px 12px',
        borderRadius: 6,
        marginBottom: 3,
        opacity: 0.6,
        background: hovered ? 'var(--surface-high)' : unread > 0 ? 'var(--surface-tint)' : 'var(--surface-raised)',
        transition: 'background 0.15s',
        cursor: 'pointer',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <Avatar handle={thread.with} size={28} away />
        <span style={{ flex: 1, fontSize: 13, fontWeight: unread > 0 ? 600 : 500, color: unread > 0 ? 'var(--text-bright)' : 'var(--text-sub)', ...ellipsis }}>
          {thread.with}
        </span>
        {last && <span style={{ fontSize: 9, color: 'var(--text-quiet)' }}>{formatRelativeTime(last.created_at, now)}</span>}
        <UnreadCount count={unread} />
      </div>
      {last && (
        <div
          style={{
            paddingLeft: 36,
            fontSize: 11,
            color: unread > 0 ? 'var(--text-muted)' : 'var(--text-faint)',
            fontWeight: unread > 0 ? 500 : 400,
            ...ellipsis,
          }}
        >
          {lastMessageText(last, handle)}
        </div>
      )}
    </div>
  );
});
