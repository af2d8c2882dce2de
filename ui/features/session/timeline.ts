// The live session screen's timeline: the target's turns, what the user sent into the session and the
// guest messages the user received, oldest first.
import type { GuestMessage, LiveSessionState, LiveSessionTurn } from '../../api/liveRecords';
import type { SentGuestMessage } from '../../api/useLiveSession';

export const MADE_UP_TURN_SPACING_MS = 15_000;

export type TimelineEntry =
  | { kind: 'turn'; at: number; turn: LiveSessionTurn }
  | { kind: 'sent'; at: number; message: SentGuestMessage }
  | { kind: 'received'; at: number; message: GuestMessage };

function parsedTime(text: string | undefined): number {
  return text ? Date.parse(text) : NaN;
}

/**
 * Turns without a timestamp get one made up from their place: n turns end 15 s before `updatedAt`
 * (or now), 15 s apart. Entries with equal times keep the order turns, sent, received; entries whose
 * time cannot be read go last in that same order.
 */
export function buildTimeline(
  state: Pick<LiveSessionState, 'turns' | 'updatedAt'>,
  sent: readonly SentGuestMessage[],
  received: readonly GuestMessage[],
  now: number,
): TimelineEntry[] {
  const updated = parsedTime(state.updatedAt);
  const base = (Number.isNaN(updated) ? now : updated) - state.turns.length * MADE_UP_TURN_SPACING_MS;
  const entries: TimelineEntry[] = [
    ...state.turns.map((turn, j): TimelineEntry => {
      const stamped = parsedTime(turn.timestamp);
      return { kind: 'turn', at: Number.isNaN(stamped) ? base + j * MADE_UP_TURN_SPACING_MS : stamped, turn };
    }),
    ...sent.map((message): TimelineEntry => ({ kind: 'sent', at: message.sentAt, message })),
    ...received.map((message): TimelineEntry => ({ kind: 'received', at: parsedTime(message.timestamp), message })),
  ];
  const key = (at: number) => (Number.isNaN(at) ? Infinity : at);
  // Array.prototype.sort is stable, so equal times keep the order above.
  return entries.sort((a, b) => key(a.at) - key(b.at) || 0);
}

/** Local time as "HH:MM"; nothing for a time that cannot be read. */
export function clockTime(at: number): string {
  if (!Number.isFinite(at)) return '';
  const date = new Date(at);
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}
