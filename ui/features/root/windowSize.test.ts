import { describe, expect, it } from 'vitest';

import { expandedSizeToRestore } from './windowSize';

describe('expandedSizeToRestore', () => {
  it.each([
    ['the size before the strip', { width: 410.4, height: 640 }, { width: 410, height: 640 }],
    ['the default when nothing was kept', null, { width: 320, height: 500 }],
    ['the default when the window was already strip-narrow', { width: 56, height: 500 }, { width: 320, height: 500 }],
    ['the default for a window without height', { width: 300, height: 0 }, { width: 320, height: 500 }],
  ])('answers %s', (_, before, expected) => {
    expect(expandedSizeToRestore(before)).toEqual(expected);
  });
});
