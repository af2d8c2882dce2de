import { describe, expect, it } from 'vitest';

import { holdOrder } from './heldOrder';

const key = (s: string) => s;

describe('holdOrder', () => {
  it.each([
    ['keeps the shown order against a new live order', ['a', 'b', 'c'], ['c', 'a', 'b'], ['a', 'b', 'c']],
    ['puts newcomers after the shown rows, in live order', ['a', 'b'], ['d', 'b', 'c', 'a'], ['a', 'b', 'd', 'c']],
    ['drops rows that left', ['a', 'b', 'c'], ['c', 'a'], ['a', 'c']],
    ['takes the live order when nothing was shown', [], ['b', 'a'], ['b', 'a']],
    ['empties when everyone left', ['a'], [], []],
  ])('%s', (_, shown, live, expected) => {
    expect(holdOrder(shown, live, key)).toEqual(expected);
  });
});
