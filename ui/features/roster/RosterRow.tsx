// One person on the roster: who, in what mood, doing what, for how long, and the row's actions.
import { memo } from 'react';

import { metadataOf, metaList, sessionMinutes } from '../../presence/metadata';
import { Avatar } from '../../theme/Avatar';
import { fonts } from '../../theme/fonts';
import { formatSessionLength, hasDetailChips, metadataModel, rowLabel, shortModelName, streakDays } from './format';
import { Chip, ellipsis, lastMessageText, LiveChip, MissedCallLine, ModelChip, pressable, StatusDot, UnreadCount, useHover } from './parts';
import type { RosterEntry } from './rosterLists';

interface Props {
  entry: RosterEntry;
  handle: string;
  showDetails: boolean;
  /** Away rows and agent rows have no actions and no serendipity. */
  plain?: boolean;
  /** The list is the last one read before the service stopped answering: nobody is known to be online. */
  stale?: boolean;
  onOpen: (handle: string) => void;
  onWatch?: (roomId: string, handle: string) => void;
  onPair?: (handle: string) => void;
  /** They called and nobody answered; shown until their conversation is opened. */
  missedCall?: boolean;
}

/** A row's action: a click on it does not open the conversation. */
function ActionChip(props: { testId: string; title: string; color: string; background: string; border: string; onClick: () => void; children: string }) {
  const { onClick, children, ...look } = props;
  return (
    <Chip
      {...look}
      style={{ fontWeight: 600 }}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </Chip>
  );
}

export const RosterRow = memo(function RosterRow({ entry, handle, showDetails, plain = false, stale = false, onOpen, onWatch, onPair, missedCall = false }: Props) {
  const [hovered, hover] = useHover();
  const { user, mood, activity, thread } = entry;
  const away = user.status === 'away';
  const online = !away;
  const serendipity = plain ? undefined : entry.serendipity;
  const unread = thread && thread.unread > 0 ? thread.unread : 0;
  const live = user.isLive && user.roomId !== null;
  const watch = !plain && online && live && onWatch ? onWatch : undefined;
  const pair = !plain && online && onPair ? onPair : undefined;

  const background = serendipity
    ? hovered ? 'var(--surface-notice-hover)' : 'var(--surface-notice)'
    : hovered ? 'var(--surface-high)' : unread > 0 ? 'var(--surface-tint)' : 'var(--surface-raised)';
  const session = formatSessionLength(sessionMinutes(user));
  const secondLine = unread > 0 && thread?.lastMessage ? lastMessageText(thread.lastMessage, handle) : unread === 0 ? activity : '';
  const meta = metadataOf(user);
  const model = metadataModel(user);
  const streak = streakDays(user);

  return (
    <div
      data-testid="roster-row"
      data-handle={user.handle}
      data-status={user.status}
      aria-label={rowLabel(user.displayName, user.status, activity, { unread, live, missedCall })}
      title={serendipity ?? mood?.reason}
      onClick={() => onOpen(user.handle)}
      {...pressable(() => onOpen(user.handle))}
      {...hover}
      className="kinlet-row-in"
      style={{
        padding: '8px 10px 8px 12px',
        borderRadius: 6,
        marginBottom: 3,
        background,
        borderLeft: `2px solid ${unread > 0 ? 'var(--accent-unread)' : 'transparent'}`,
        opacity: away ? 0.5 : 1,
        transition: 'background 0.15s',
        cursor: 'pointer',
        // A long roster lays out and paints only the rows near the viewport.
        contentVisibility: 'auto',
        containIntrinsicSize: 'auto 48px',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <div style={{ position: 'relative', flexShrink: 0 }}>
          <Avatar handle={user.handle} size={28} away={away} />
          {online && <StatusDot size={8} color={stale ? 'var(--away)' : 'var(--success)'} ring="var(--surface-raised)" />}
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 5, minWidth: 0, flex: 1 }}>
          {online && mood && (
            <span data-testid="row-mood" style={{ fontSize: 10 }}>
              {mood.emoji}
            </span>
          )}
          <span
            data-testid="row-name"
            style={{ fontSize: 13, fontWeight: unread > 0 ? 600 : 500, color: away ? 'var(--text-sub)' : 'var(--text-strong)', ...ellipsis }}
          >
            {user.displayName}
          </span>
          {live && <LiveChip />}
          {serendipity && <span style={{ fontSize: 9, color: 'var(--text-match)' }}>✨</span>}
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 5, flexShrink: 0 }}>
          {(watch || pair) && (
            <span style={{ display: 'flex', gap: 3, opacity: hovered ? 1 : 0.4, transition: 'opacity 0.15s' }}>
              {watch && (
                <ActionChip testId="row-watch" title="Watch their live session" color="var(--watch)" background="var(--chip-watch-surface)" border="var(--chip-watch-border)" onClick={() => watch(user.roomId ?? '', user.handle)}>
                  Watch
                </ActionChip>
              )}
              {pair && (
                <ActionChip testId="row-pair" title="Pair up to build together" color="var(--highlight)" background="var(--pair-surface)" border="var(--pair-border)" onClick={() => pair(user.handle)}>
                  Pair
                </ActionChip>
              )}
            </span>
          )}
          <UnreadCount count={unread} />
          {online && session && <span style={{ fontSize: 9, color: 'var(--text-quiet)', fontFamily: fonts.mono }}>{session}</span>}
          {away && user.ago && <span style={{ fontSize: 9, color: 'var(--text-quiet)' }}>{user.ago}</span>}
        </div>
      </div>
      {missedCall && <MissedCallLine from={user.handle} style={{ paddingLeft: 36, marginTop: 2 }} />}
      {secondLine && !missedCall && (
        <div
          data-testid="row-subtitle"
          style={{
            paddingLeft: 36,
            marginTop: 2,
            fontSize: 11,
            color: unread > 0 ? 'var(--text-muted)' : away ? 'var(--text-ghost)' : 'var(--text-dim)',
            fontWeight: unread > 0 ? 500 : 400,
            ...ellipsis,
          }}
        >
          {secondLine}
        </div>
      )}
      {online && showDetails && hasDetailChips(user) && (
        <div data-testid="row-chips" style={{ paddingLeft: 36, marginTop: 4, display: 'flex', flexWrap: 'wrap', gap: 3 }}>
          {metaList(meta, 'tech_stack')
            .slice(0, 3)
            .map((tech) => (
              <Chip key={tech} mono color="var(--accent)" background="var(--chip-tech-surface)" border="var(--chip-tech-border)">
                {tech}
              </Chip>
            ))}
          {model && <ModelChip model={shortModelName(model)} />}
          {streak >= 3 && (
            <Chip color="var(--warning)" background="var(--chip-warm-surface)" border="var(--chip-warm-border)">
              {`${streak}d streak`}
            </Chip>
          )}
        </div>
      )}
    </div>
  );
});
