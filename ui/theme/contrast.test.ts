import { describe, expect, it } from 'vitest';

import { colors } from './colors';
import { contrastRatio } from './contrast';

type Token = keyof typeof colors;

// Text a user reads needs 4.5:1, controls and large text 3:1 (WCAG AA), on every surface they sit on.
const READ = 4.5;
const CONTROL = 3;
const pairs: [Token, Token, number, string][] = [
  ['white', 'page', READ, 'sign-in button text and headings'],
  ['textStrong', 'row', READ, 'online handles'],
  ['textBody', 'page', READ, 'body text'],
  ['textMuted', 'page', READ, 'empty states and unread previews'],
  ['textMuted', 'row', READ, 'unread previews on a row'],
  ['textSub', 'page', READ, 'away handles and read threads'],
  ['textSub', 'row', READ, 'away handles on a row'],
  ['textSub', 'menu', READ, 'the handle in the menu'],
  ['textDim', 'page', CONTROL, 'back arrows and the search clear'],
  ['textDim', 'row', CONTROL, 'secondary lines on a row'],
  ['control', 'page', CONTROL, 'the compact toggle, show all and invite'],
  ['control', 'row', CONTROL, 'controls on a row'],
  ['accent', 'page', READ, 'links and the update banner'],
  ['green', 'acceptedBg', READ, 'the MCP active banner'],
  ['yellow', 'page', READ, 'the Node.js banner'],
  ['signOut', 'menu', READ, 'Sign out'],
];

describe('theme contrast', () => {
  it.each(pairs)('%s on %s reaches %s:1 (%s)', (foreground, background, minimum) => {
    expect(contrastRatio(colors[foreground], colors[background])).toBeGreaterThanOrEqual(minimum);
  });

  it.each([
    ['#000', '#fff', 21],
    ['#ffffff', '#000000', 21],
    ['#777', '#777', 1],
    ['#767676', '#fff', 4.54],
  ])('%s against %s is %s:1', (a, b, ratio) => {
    expect(contrastRatio(a, b)).toBeCloseTo(ratio, 2);
  });

  it('refuses colours it cannot measure', () => {
    expect(() => contrastRatio('#6B8FFF22', '#000')).toThrow(/#6B8FFF22/);
  });
});
