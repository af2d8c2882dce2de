// What a broadcast sends into its room: the agent session's turns as they happen, as plain text.
import type { SessionTurn } from '../../bridge/commands';

/** Turns sent as context when a broadcast starts, or when the session changed under it. */
export const CONTEXT_TURNS = 3;
// A room takes chunks of up to 16 KB; four bytes a character at most keeps a turn well inside that.
const TURN_CHARS = 3_500;

const same = (a: SessionTurn, b: SessionTurn) => a.role === b.role && a.text === b.text;

/**
 * The turns of `current` that come after what `previous` already sent. Both are windows on the end of
 * one session that only grows: the longest end of `previous` found in `current` says where the new
 * turns start (at its first place, so a turn repeated word for word is still sent). Windows that do
 * not overlap at all (a new session, or more turns since than a window holds) send the last few.
 */
export function newTurns(previous: readonly SessionTurn[], current: readonly SessionTurn[]): SessionTurn[] {
  if (previous.length === 0) return current.slice(-CONTEXT_TURNS);
  for (let overlap = Math.min(previous.length, current.length); overlap > 0; overlap--) {
    const tail = previous.slice(previous.length - overlap);
    for (let end = overlap; end <= current.length; end++) {
      if (tail.every((turn, i) => same(turn, current[end - overlap + i]!))) return current.slice(end);
    }
  }
  return current.slice(-CONTEXT_TURNS);
}

/** The room's text for some turns: the user's prompts marked "›", the agent's replies as they are. */
export function roomText(turns: readonly SessionTurn[]): string {
  return turns
    .map((turn) => {
      const text = turn.text.length > TURN_CHARS ? `${turn.text.slice(0, TURN_CHARS)}…` : turn.text;
      return turn.role === 'user' ? `› ${text}\n` : `${text}\n`;
    })
    .join('\n');
}
