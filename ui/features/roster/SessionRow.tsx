// One running agent session, under its owner's row or in the Sessions section.
import { memo } from 'react';

import type { SessionRecord } from '../../api/records';
import { fonts } from '../../theme/fonts';
import { shortModelName } from './format';
import { Chip, ellipsis, ModelChip, useHover } from './parts';

export function OpenChip() {
  return (
    <Chip color="var(--success)" background="var(--open-surface)" border="var(--success-border)" style={{ fontSize: 7, fontWeight: 700, letterSpacing: 0.3 }}>
      OPEN
    </Chip>
  );
}

interface Props {
  session: SessionRecord;
  onSession?: (handle: string) => void;
}

export const SessionRow = memo(function SessionRow({ session, onSession }: Props) {
  const [hovered, hover] = useHover();
  const clickable = onSession !== undefined;
  const lit = clickable && hovered;
  return (
    <div
      data-testid="session-row"
      data-parent={session.parent}
      onClick={clickable ? () => onSession(session.parent) : undefined}
      {...hover}
      style={{
        padding: '4px 10px 4px 48px',
        borderRadius: 4,
        marginBottom: 2,
        background: lit ? 'var(--session-surface-hover)' : 'var(--session-surface)',
        borderLeft: `2px solid ${lit && session.guestEnabled ? 'var(--success-faint)' : 'var(--session-tint)'}`,
        cursor: clickable ? 'pointer' : undefined,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
        <span style={{ fontSize: 12 }}>{session.badge}</span>
        <span style={{ fontSize: 11, fontFamily: fonts.mono, color: 'var(--text-session)', fontWeight: 500, ...ellipsis }}>{`${session.parent}/claude`}</span>
        {session.guestEnabled && <OpenChip />}
        <span style={{ flex: 1 }} />
        {session.model && <ModelChip model={shortModelName(session.model)} />}
        <span style={{ fontSize: 8, color: 'var(--text-ghost)', fontFamily: fonts.mono }}>{`${session.turnCount}t`}</span>
        {lit &&
          (session.guestEnabled ? (
            <Chip color="var(--success)" background="var(--open-surface)" border="var(--success-border)">
              Type
            </Chip>
          ) : (
            <Chip color="var(--accent)" background="var(--session-watch-surface)" border="var(--info-border)">
              Watch
            </Chip>
          ))}
      </div>
      {session.project && <div style={{ fontSize: 10, color: 'var(--text-ghost)', paddingLeft: 18, ...ellipsis }}>{session.project}</div>}
    </div>
  );
});
