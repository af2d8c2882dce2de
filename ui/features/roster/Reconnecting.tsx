// What the roster shows while the service does not answer: that it is reconnecting, when the next
// try is, and a way to try at once, over a list whose presence dots have gone grey.
import { useEffect, useState } from 'react';


/** The roster poll's schedule, as far as the user needs to see it. */
export interface ReconnectSchedule {
  /** When the next read is due (ms since the epoch); null when none is scheduled. */
  nextTryAt(): number | null;
  /** A read is on its way now. */
  trying(): boolean;
  tryNow(): void;
}

export const RECONNECT_REFRESH_MS = 1_000;

/** "trying now", or the whole seconds until the next try ("next try in 4 s"). */
export function reconnectText(nextTryAt: number | null, trying: boolean, now: number): string {
  if (trying || nextTryAt === null) return 'Reconnecting… trying now';
  const seconds = Math.max(1, Math.ceil((nextTryAt - now) / 1000));
  return `Reconnecting… next try in ${seconds} s`;
}

function useSecondTick(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), RECONNECT_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function ReconnectLine({ schedule }: { schedule: ReconnectSchedule }) {
  const now = useSecondTick();
  // A click redraws at once, before the next second comes round.
  const [, setClicks] = useState(0);
  const trying = schedule.trying();
  return (
    <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 8, flexWrap: 'wrap' }}>
      <span data-testid="reconnecting-text" role="status" style={{ color: 'var(--warning)', fontSize: 11 }}>
        {reconnectText(schedule.nextTryAt(), trying, now)}
      </span>
      <button
        data-testid="reconnect-now"
        disabled={trying}
        onClick={() => {
          schedule.tryNow();
          setClicks((n) => n + 1);
        }}
        style={{
          background: 'var(--surface-button)',
          color: 'var(--text-strong)',
          border: 'none',
          borderRadius: 3,
          padding: '2px 8px',
          fontSize: 10,
          fontWeight: 600,
          cursor: trying ? 'default' : 'pointer',
          opacity: trying ? 0.6 : 1,
        }}
      >
        Try now
      </button>
    </div>
  );
}

/** Over a list that is no longer current: the people shown may have left since. */
export function ReconnectingStrip({ schedule }: { schedule: ReconnectSchedule }) {
  return (
    <div
      data-testid="reconnecting"
      style={{
        padding: '6px 10px',
        flexShrink: 0,
        background: 'var(--danger-surface)',
        borderBottom: '1px solid var(--danger-border)',
        textAlign: 'center',
        fontSize: 11,
        lineHeight: 1.5,
      }}
    >
      <div style={{ color: 'var(--text-bright)', fontWeight: 600 }}>Can't reach /quarn</div>
      <div style={{ color: 'var(--text-muted)', marginBottom: 4 }}>The list below was read before the connection dropped.</div>
      <ReconnectLine schedule={schedule} />
    </div>
  );
}
