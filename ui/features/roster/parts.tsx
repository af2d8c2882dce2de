// Small pieces the roster's rows share: chips, counts, headings and the hover state.
import { useCallback, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from 'react';

import { fonts } from '../../theme/fonts';

export function useHover(): [boolean, { onMouseEnter: () => void; onMouseLeave: () => void }] {
  const [hovered, setHovered] = useState(false);
  const onMouseEnter = useCallback(() => setHovered(true), []);
  const onMouseLeave = useCallback(() => setHovered(false), []);
  return [hovered, { onMouseEnter, onMouseLeave }];
}

interface ChipProps {
  color: string;
  background: string;
  border: string;
  mono?: boolean;
  title?: string;
  testId?: string;
  style?: CSSProperties;
  onClick?: (event: React.MouseEvent) => void;
  children: ReactNode;
}

export function Chip({ color, background, border, mono, title, testId, style, onClick, children }: ChipProps) {
  return (
    <span
      data-testid={testId}
      title={title}
      onClick={onClick}
      style={{
        fontSize: 8,
        padding: '1px 5px',
        borderRadius: 3,
        border: `1px solid ${border}`,
        color,
        background,
        fontFamily: mono ? fonts.mono : undefined,
        whiteSpace: 'nowrap',
        lineHeight: '12px',
        cursor: onClick ? 'pointer' : undefined,
        ...style,
      }}
    >
      {children}
    </span>
  );
}

export function ModelChip({ model }: { model: string }) {
  return (
    <Chip color="var(--model)" background="var(--chip-warm-surface)" border="var(--chip-warm-border)">
      {model}
    </Chip>
  );
}

export function UnreadCount({ count, size = 9, padding = '1px 5px', radius = 6 }: { count: number; size?: number; padding?: string; radius?: number }) {
  if (count <= 0) return null;
  return (
    <span
      data-testid="row-unread"
      style={{
        background: 'var(--accent)',
        color: 'var(--text)',
        fontSize: size,
        padding,
        borderRadius: radius,
        fontWeight: 600,
        minWidth: 16,
        textAlign: 'center',
        boxSizing: 'border-box',
        fontFamily: fonts.mono,
      }}
    >
      {count}
    </span>
  );
}

export function LiveChip({ padding = '1px 3px' }: { padding?: string }) {
  return (
    <span style={{ background: 'var(--live)', color: 'var(--text)', fontSize: 7, padding, borderRadius: 3, fontWeight: 700, letterSpacing: 0.5 }}>
      LIVE
    </span>
  );
}

export function SectionHeading({ children, color = 'var(--text-ghost)', padding = '4px 4px 4px' }: { children: ReactNode; color?: string; padding?: string }) {
  return (
    <h2
      data-testid="section-heading"
      style={{ fontSize: 9, fontWeight: 600, color, textTransform: 'uppercase', letterSpacing: 1, padding, margin: 0 }}
    >
      {children}
    </h2>
  );
}

/**
 * Makes a clickable row or label a keyboard control too: reachable with Tab, and Enter or Space acts
 * like a click. Keys meant for a control inside it (a chip button) are left to that control.
 */
export function pressable(onActivate: () => void) {
  return {
    role: 'button',
    tabIndex: 0,
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
      event.preventDefault();
      onActivate();
    },
  } as const;
}

/** "Missed call from @a", on the caller's row until their conversation is opened. */
export function MissedCallLine({ from, style }: { from: string; style?: CSSProperties }) {
  return (
    <div data-testid="missed-call" style={{ fontSize: 11, fontWeight: 500, color: 'var(--missed-call)', ...ellipsis, ...style }}>
      <span aria-hidden style={{ marginRight: 4 }}>↙</span>
      {`Missed call from @${from}`}
    </div>
  );
}

export const ellipsis: CSSProperties = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' };

/** "You: " when the user wrote the last message, then its body. */
export function lastMessageText(last: { from: unknown; body: unknown }, handle: string): string {
  const body = typeof last.body === 'string' ? last.body : String(last.body ?? '');
  return `${last.from === handle ? 'You: ' : ''}${body}`;
}

/** The presence dot at an avatar's lower right, ringed in the colour of what lies under it. */
export function StatusDot({ size, color, ring }: { size: number; color: string; ring: string }) {
  return (
    <span
      data-testid="status-dot"
      style={{ position: 'absolute', right: -1, bottom: -1, width: size, height: size, borderRadius: '50%', background: color, boxShadow: `0 0 0 2px ${ring}` }}
    />
  );
}
