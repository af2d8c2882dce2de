import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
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

/** The interface's sources (tests left out). */
function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'node_modules' || entry.name === 'testing' ? [] : sources(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// Every text colour the interface writes with: the text tokens it names, and whatever it sets as a
// `color`. Text drawn on a coloured fill (a button's label in the page colour) is measured against
// that fill above, not here.
const ON_FILLS = new Set(['surface-page']);
const uiRoot = join(__dirname, '..');
const textTokens = [
  ...new Set(
    [join(uiRoot, 'features'), join(uiRoot, 'theme'), join(uiRoot, 'presence')].flatMap(sources).flatMap((file) => {
      const text = readFileSync(file, 'utf8');
      const named = [...text.matchAll(/var\(--(text-[\w-]+)\)/g)].map((m) => m[1]!);
      const coloured = [...text.matchAll(/(?<![\w-])color: '?var\(--([\w-]+)\)/g)].map((m) => m[1]!);
      return [...named, ...coloured];
    }),
  ),
]
  .filter((name) => !ON_FILLS.has(name))
  .filter((name) => {
    try {
      parseColor(tokenValue(name));
      return true;
    } catch {
      return false; // a mix or a translucent tint: measured where it is declared against its surface
    }
  })
  .sort();

describe('theme contrast', () => {
  it('finds the text colours in use', () => {
    expect(textTokens).toEqual(expect.arrayContaining(['text-body', 'text-dim', 'text-whisper', 'accent']));
  });

  it.each(textTokens.flatMap((name) => ['surface-page', 'surface-raised', 'pair-surface'].map((surface) => [name, surface])))(
    'every text colour in use: %s on %s reaches 4.5:1',
    (foreground, background) => {
      expect(contrastRatio(tokenValue(foreground!), tokenValue(background!))).toBeGreaterThanOrEqual(READ);
    },
  );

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
