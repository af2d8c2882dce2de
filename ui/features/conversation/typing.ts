// The two clocks of typing: how often the user's typing is announced, and how long the other side's is
// shown after its last notice.
export const TYPING_NOTICE_INTERVAL_MS = 3_000;
export const TYPING_SHOWN_MS = 5_000;

/** Whether a draft change at `now` is announced, the last announcement having been at `last` (0: never). */
export function typingNoticeDue(last: number, now: number): boolean {
  return now - last > TYPING_NOTICE_INTERVAL_MS;
}
