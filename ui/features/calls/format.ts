import type { CallInfo, CallEnding } from './types';

/** Minutes unpadded, seconds in two digits: 0:05, 1:00, 12:34. */
export function formatDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** How an ended call says why it ended; "Call ended" when this side cannot tell. */
export function endingText(ending: CallEnding | undefined, partner: string): string {
  switch (ending) {
    case 'declined':
      return `@${partner} declined`;
    case 'no_answer':
      return 'No answer';
    case 'cancelled':
      return `@${partner} cancelled`;
    case 'they_hung_up':
      return `@${partner} hung up`;
    case 'you_cancelled':
      return 'Cancelled';
    case 'you_hung_up':
      return 'You hung up';
    case 'connection_lost':
      return 'Connection lost';
    case 'not_connected':
      return "Couldn't connect";
    default:
      return 'Call ended';
  }
}

/** The status bar's words for the call; before any state the call is still being placed. */
export function callStatusText(call: Pick<CallInfo, 'state' | 'ending'> | null, partner: string): string {
  switch (call?.state) {
    case 'connecting':
      return 'Connecting...';
    case 'connected':
      return `@${partner}`;
    case 'ended':
      return endingText(call.ending, partner);
    default:
      return `Calling @${partner}...`;
  }
}

/** What the leave button does: give up a call not yet connected, end a connected one, leave an ended one. */
export function leaveText(state: CallInfo['state'] | undefined, over: boolean): string {
  if (over || state === 'ended') return 'Close';
  return state === 'connected' ? 'Hang up' : 'Cancel';
}

export function initialOf(handle: string): string {
  return handle.replace(/^@/, '').charAt(0).toUpperCase();
}

/** Local time as two-digit hour, minute and second. */
export function clockTime(at: Date): string {
  return [at.getHours(), at.getMinutes(), at.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}
