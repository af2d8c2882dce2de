import { describe, expect, it } from 'vitest';

import { newTurns, roomText } from './broadcastOutput';

const t = (role: string, text: string) => ({ role, text });
const a = t('user', 'fix the flaky test');
const b = t('assistant', 'Looking at the retry loop.');
const c = t('user', 'run it again');
const d = t('assistant', 'Passes 50 times in a row.');
const e = t('user', 'ship it');

describe('the turns a broadcast sends', () => {
  it.each([
    ['the last few for context at the start', [], [a, b, c, d], [b, c, d]],
    ['nothing when nothing happened', [a, b, c], [a, b, c], []],
    ['what came after, with the window moved on', [a, b, c], [b, c, d, e], [d, e]],
    ['a turn said twice word for word, once more', [a, b], [a, b, a, b], [a, b]],
    ['the last few again when the windows do not overlap', [a, b], [c, d, e, c], [d, e, c]],
  ])('%s', (_, previous, current, sent) => {
    expect(newTurns(previous, current)).toEqual(sent);
  });

  it('marks prompts and keeps a long reply inside one chunk', () => {
    expect(roomText([a, b])).toBe('› fix the flaky test\n\nLooking at the retry loop.\n');
    const long = roomText([t('assistant', 'x'.repeat(10_000))]);
    expect(long.length).toBeLessThan(4_000);
    expect(new TextEncoder().encode(long).length).toBeLessThan(16_000);
  });
});
