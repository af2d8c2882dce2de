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

/**
 * How many ticks from now the next poll comes, given the hidden-tick counter: the next tick while the
 * page is visible, else the next tick whose count is a multiple of the stride.
 */
export function ticksToNextPoll(visible: boolean, hiddenTicks: number): number {
  if (visible) return 1;
  return ((HIDDEN_TICK_STRIDE - (hiddenTicks % HIDDEN_TICK_STRIDE)) % HIDDEN_TICK_STRIDE) + 1;
}

export interface RosterLoop {
  /** One poll at once (the message stream's live notices use it); while one runs, one more after it. */
  pollNow(): void;
  /** When the next scheduled poll is due (ms since the epoch), or null once stopped. */
  nextPollAt(): number | null;
  /** A poll is on its way. */
  polling(): boolean;
  stop(): void;
}

/**
 * Starts the loop with one poll at once; `poll` receives a check that says whether the loop was
 * stopped, and may answer a promise that settles when the poll is done.
 */
export function startRosterPoll(
  poll: (stopped: () => boolean) => void | Promise<unknown>,
  target: { window: Window; document: Document } = { window, document },
): RosterLoop {
  let stopped = false;
  let hiddenTicks = 0;
  let inFlight = 0;
  let queued = false; // a trigger came while a poll ran
  let lastTickAt = Date.now();
  const isStopped = () => stopped;
  const visible = () => target.document.visibilityState === 'visible';
  const run = () => {
    if (stopped) return;
    const running = poll(isStopped);
    if (!running) return;
    inFlight += 1;
    void Promise.resolve(running)
      .catch(() => undefined)
      .finally(() => {
        inFlight -= 1;
        if (queued && inFlight === 0) {
          queued = false;
          run();
        }
      });
  };
  // Triggers come in bursts (a run of live notices): while a poll runs, one more waits and starts when
  // it is done, so a burst costs two reads. The tick keeps its own cadence, so a read that hangs does
  // not hold the list back past the next tick.
  const pollNow = () => {
    if (inFlight > 0) {
      queued = true;
      return;
    }
    run();
  };
  const onTick = () => {
    lastTickAt = Date.now();
    const decision = rosterTick(visible(), hiddenTicks);
    hiddenTicks = decision.hiddenTicks;
    if (decision.poll) run();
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
    nextPollAt: () => (stopped ? null : lastTickAt + ticksToNextPoll(visible(), hiddenTicks) * ROSTER_TICK_MS),
    polling: () => inFlight > 0,
    stop: () => {
      stopped = true;
      clearInterval(timer);
      target.document.removeEventListener('visibilitychange', onReturn);
      target.window.removeEventListener('focus', onReturn);
    },
  };
}
