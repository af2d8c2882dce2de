import { describe, expect, it } from 'vitest';

import { rosterTick, ticksToNextPoll } from './rosterPoll';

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
