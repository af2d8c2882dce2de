// The roster poll's timing: a 6 s tick, throttled to every fourth tick while the page is hidden, plus an
// immediate poll when the page comes back into view or the window gains focus.

export const ROSTER_TICK_MS = 6_000;
export const HIDDEN_TICK_STRIDE = 4;

/**
 * Decides one tick. The hidden-tick counter lives as long as the loop and is not reset by a visible
 * period, so a later hidden period continues the count.
 */
export function rosterTick(visible: boolean, hiddenTicks: number): { poll: boolean; hiddenTicks: number } {
  if (visible) return { poll: true, hiddenTicks };
  return { poll: hiddenTicks % HIDDEN_TICK_STRIDE === 0, hiddenTicks: hiddenTicks + 1 };
}

export interface RosterLoop {
  /** One poll at once (the message stream's live notices use it). */
  pollNow(): void;
  stop(): void;
}

/** Starts the loop with one poll at once; `poll` receives a check that says whether the loop was stopped. */
export function startRosterPoll(
  poll: (stopped: () => boolean) => void,
  target: { window: Window; document: Document } = { window, document },
): RosterLoop {
  let stopped = false;
  let hiddenTicks = 0;
  const isStopped = () => stopped;
  const visible = () => target.document.visibilityState === 'visible';
  const pollNow = () => {
    if (!stopped) poll(isStopped);
  };
  const onTick = () => {
    const decision = rosterTick(visible(), hiddenTicks);
    hiddenTicks = decision.hiddenTicks;
    if (decision.poll) pollNow();
  };
  const onReturn = () => {
    if (visible()) pollNow();
  };
  const timer = setInterval(onTick, ROSTER_TICK_MS);
  target.document.addEventListener('visibilitychange', onReturn);
  target.window.addEventListener('focus', onReturn);
  pollNow();
  return {
    pollNow,
    stop: () => {
      stopped = true;
      clearInterval(timer);
      target.document.removeEventListener('visibilitychange', onReturn);
      target.window.removeEventListener('focus', onReturn);
    },
  };
}
