import { describe, expect, it } from 'vitest';

import { rosterTick } from './rosterPoll';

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
