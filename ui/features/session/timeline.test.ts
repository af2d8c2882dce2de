import { describe, expect, it } from 'vitest';

import { buildTimeline, clockTime } from './timeline';

const local = (h: number, m: number, s: number) => new Date(2026, 5, 10, h, m, s).getTime();
const iso = (h: number, m: number, s: number) => new Date(local(h, m, s)).toISOString();

describe('the live session timeline', () => {
  it('places five unstamped turns 15 s apart before updatedAt, and a guest message between them', () => {
    const turns = ['a', 'b', 'c', 'd', 'e'].map((content) => ({ role: 'user', content }));
    const received = [{ id: 'g', from: 'bo', message: 'hey', timestamp: iso(11, 59, 20) }];
    const entries = buildTimeline({ turns, updatedAt: iso(12, 0, 0) }, [], received, 0);
    expect(entries.map((e) => e.at)).toEqual([
      local(11, 58, 45),
      local(11, 59, 0),
      local(11, 59, 15),
      local(11, 59, 20),
      local(11, 59, 30),
      local(11, 59, 45),
    ]);
    expect(entries.map((e) => e.kind)).toEqual(['turn', 'turn', 'turn', 'received', 'turn', 'turn']);
  });

  it('keeps turns, sent, received in that order at equal times, and counts back from now without updatedAt', () => {
    const at = local(9, 0, 0);
    const entries = buildTimeline(
      { turns: [{ role: 'assistant', content: 'x', timestamp: iso(9, 0, 0) }] },
      [{ text: 'mine', sentAt: at }],
      [{ id: 'g', from: 'bo', message: 'theirs', timestamp: iso(9, 0, 0) }],
      0,
    );
    expect(entries.map((e) => e.kind)).toEqual(['turn', 'sent', 'received']);
    expect(buildTimeline({ turns: [{ role: 'user', content: 'x' }] }, [], [], at)[0]?.at).toBe(at - 15_000);
  });

  it('uses a turn timestamp where there is one, and puts unreadable times last', () => {
    const entries = buildTimeline(
      { turns: [{ role: 'user', content: 'late', timestamp: iso(13, 0, 0) }, { role: 'user', content: 'made up' }], updatedAt: iso(12, 0, 0) },
      [],
      [{ id: 'g', from: 'bo', message: 'when?', timestamp: 'yesterday-ish' }],
      0,
    );
    expect(entries.map((e) => (e.kind === 'turn' ? e.turn.content : 'guest'))).toEqual(['made up', 'late', 'guest']);
  });

  it('shows local hours and minutes, nothing for an unreadable time', () => {
    expect(clockTime(local(7, 5, 59))).toBe('07:05');
    expect(clockTime(NaN)).toBe('');
  });
});
