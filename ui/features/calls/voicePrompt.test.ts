import { describe, expect, it } from 'vitest';

import { formatDuration } from './format';
import { messagePieces, sendInPieces } from './voicePrompt';

describe('message pieces', () => {
  it('cuts 2,000 characters, then 1,900 at a time marked as continued', () => {
    const message = Array.from({ length: 4_500 }, (_, i) => String.fromCharCode(97 + (i % 26))).join('');
    const pieces = messagePieces(message);
    expect(pieces.map((p) => p.length)).toEqual([2_000, 15 + 1_900, 15 + 600]);
    expect(pieces[1]).toBe(`[continued...]\n${message.slice(2_000, 3_900)}`);
    expect(pieces[2]).toBe(`[continued...]\n${message.slice(3_900)}`);
    expect(messagePieces('x'.repeat(2_000))).toEqual(['x'.repeat(2_000)]);
  });

  it('sends the pieces one after the other and answers for the first', async () => {
    const log: string[] = [];
    let open = 0;
    const send = async (piece: string) => {
      open += 1;
      expect(open).toBe(1);
      await Promise.resolve();
      log.push(piece.slice(0, 14));
      open -= 1;
      return log.length > 1;
    };
    expect(await sendInPieces(send, 'y'.repeat(4_000))).toBe(false);
    expect(log).toEqual(['yyyyyyyyyyyyyy', '[continued...]', '[continued...]']);
  });
});

describe('call duration', () => {
  it('writes minutes unpadded and seconds in two digits', () => {
    expect([5, 60, 754, 0].map(formatDuration)).toEqual(['0:05', '1:00', '12:34', '0:00']);
  });
});
