import type { CallInfo } from './types';

/** Minutes unpadded, seconds in two digits: 0:05, 1:00, 12:34. */
export function formatDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** The status bar's words for the call's state; before any state the call is still being placed. */
export function callStatusText(state: CallInfo['state'] | undefined, partner: string): string {
  switch (state) {
    case 'connecting':
      return 'Connecting...';
    case 'connected':
      return `@${partner}`;
    case 'ended':
      return 'Ended';
    default:
      return `Calling @${partner}...`;
  }
}

export function initialOf(handle: string): string {
  return handle.replace(/^@/, '').charAt(0).toUpperCase();
}

/** Local time as two-digit hour, minute and second. */
export function clockTime(at: Date): string {
  return [at.getHours(), at.getMinutes(), at.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}
