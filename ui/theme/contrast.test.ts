import { describe, expect, it } from 'vitest';

import { contrastRatio, parseColor } from './testing/contrast';
import { tokenValue } from './testing/stylesheet';

// Text a user reads needs 4.5:1, controls and large text 3:1 (WCAG AA), on every surface they sit on.
const READ = 4.5;
const CONTROL = 3;
const pairs: [string, string, number, string][] = [
  ['text', 'surface-page', READ, 'sign-in button text and headings'],
  ['text-strong', 'surface-raised', READ, 'online handles'],
  ['text-body', 'surface-page', READ, 'body text'],
  ['text-muted', 'surface-page', READ, 'empty states and unread previews'],
  ['text-muted', 'surface-raised', READ, 'unread previews on a row'],
  ['text-sub', 'surface-page', READ, 'away handles and read threads'],
  ['text-sub', 'surface-raised', READ, 'away handles on a row'],
  ['text-sub', 'surface-high', READ, 'the handle in the menu'],
  ['text-dim', 'surface-page', CONTROL, 'back arrows and the search clear'],
  ['text-dim', 'surface-raised', CONTROL, 'secondary lines on a row'],
  ['text-control', 'surface-page', CONTROL, 'the compact toggle, show all and invite'],
  ['text-control', 'surface-raised', CONTROL, 'controls on a row'],
  ['accent', 'surface-page', READ, 'links and the update banner'],
  ['success', 'success-surface', READ, 'the MCP active banner'],
  ['warning', 'surface-page', READ, 'the Node.js banner'],
  ['sign-out', 'surface-high', READ, 'Sign out'],
  ['missed-call', 'surface-raised', READ, 'a missed call on a row'],
  ['text-strong', 'pair-surface', READ, 'a pair request'],
  ['text-muted', 'pair-surface', READ, 'a pair request\'s details and the own waiting request'],
];

describe('theme contrast', () => {
  it.each(pairs)('%s on %s reaches %s:1 (%s)', (foreground, background, minimum) => {
    expect(contrastRatio(tokenValue(foreground), tokenValue(background))).toBeGreaterThanOrEqual(minimum);
  });

  it.each([
    ['rgb(0, 0, 0)', 'rgb(255, 255, 255)', 21],
    ['rgb(255, 255, 255)', 'rgb(0, 0, 0)', 21],
    ['rgb(119, 119, 119)', 'rgb(119, 119, 119)', 1],
    ['rgb(118, 118, 118)', 'rgb(255, 255, 255)', 4.54],
  ])('%s against %s is %s:1', (a, b, ratio) => {
    expect(contrastRatio(a, b)).toBeCloseTo(ratio, 2);
  });

  it.each([
    ['black', [0, 0, 0]],
    ['white', [255, 255, 255]],
    ['gray-2', [17, 17, 17]],
    ['gray-3', [25, 25, 25]],
  ])('reads --%s as the stylesheet writes it (#rgb and #rrggbb)', (name, rgb) => {
    expect(parseColor(tokenValue(name))).toEqual(rgb);
  });

  it('refuses colours it cannot measure', () => {
    const translucent = tokenValue('accent-faint');
    expect(() => contrastRatio(translucent, tokenValue('black'))).toThrow(translucent);
  });
});
