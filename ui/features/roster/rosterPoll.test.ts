import { describe, expect, it } from 'vitest';

import { rosterTick, startRosterPoll, ticksToNextPoll } from './rosterPoll';

/** Replays a run of ticks and answers which of them polled. */
function replay(visibility: boolean[]): boolean[] {
  let hidden = 0;
  return visibility.map((visible) => {
    const decision = rosterTick(visible, hidden);
    hidden = decision.hiddenTicks;
    return decision.poll;
  });
}

describe('rosterTick', () => {
  it('polls every visible tick', () => {
    expect(replay([true, true, true])).toEqual([true, true, true]);
  });

  it('polls the first hidden tick and then every fourth', () => {
    expect(replay(Array(9).fill(false))).toEqual([true, false, false, false, true, false, false, false, true]);
  });

  it('continues the hidden count across a visible period', () => {
    // Two hidden ticks, a visible one, then hidden again: the count resumes at 2, so the next hidden
    // poll comes on the fourth hidden tick overall.
    expect(replay([false, false, true, false, false, false])).toEqual([true, false, true, false, false, true]);
  });
});

describe('ticksToNextPoll', () => {
  it('counts the ticks up to the next one that polls, visible or hidden', () => {
    for (let hidden = 0; hidden < 8; hidden++) {
      let count = hidden;
      let ticks = 0;
      for (;;) {
        ticks += 1;
        const decision = rosterTick(false, count);
        count = decision.hiddenTicks;
        if (decision.poll) break;
      }
      expect(ticksToNextPoll(false, hidden)).toBe(ticks);
    }
    expect(ticksToNextPoll(true, 3)).toBe(1);
  });
});

describe('startRosterPoll', () => {
  it('runs at most one poll and queues one more, however many triggers a burst brings', async () => {
    const settles: Array<() => void> = [];
    const loop = startRosterPoll(
      () =>
        new Promise<void>((resolve) => {
          settles.push(resolve);
        }),
    );
    expect(settles).toHaveLength(1); // the poll at start
    for (let i = 0; i < 50; i++) loop.pollNow(); // a burst of live notices while it runs
    expect(settles).toHaveLength(1);
    settles[0]?.();
    await Promise.resolve();
    await new Promise((done) => setTimeout(done, 0));
    expect(settles).toHaveLength(2); // the one queued, no more
    settles[1]?.();
    await new Promise((done) => setTimeout(done, 0));
    expect(settles).toHaveLength(2);
    loop.pollNow(); // once idle, a trigger polls at once
    expect(settles).toHaveLength(3);
    loop.stop();
  });
});
