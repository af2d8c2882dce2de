import { beforeEach, describe, expect, it } from 'vitest';

import { detectMoments, newMomentMemory, type MomentMemory } from './moments';
import { NOON, person } from './testing/people';

const later = (ms: number) => new Date(NOON.getTime() + ms);
const HOUR_AGO = new Date(NOON.getTime() - 3_600_000).toISOString();
const texts = (moments: ReturnType<typeof detectMoments>) => moments.map((m) => `${m.emoji} ${m.text}`);

let memory: MomentMemory;
beforeEach(() => {
  memory = newMomentMemory();
});

describe('detectMoments', () => {
  it('tells a first sighting of a new, shipping, long-running peer in priority order', () => {
    const users = [person('me'), person('bo', { firstSeen: HOUR_AGO, meta: { phase: 'shipping', session_minutes: 240 } })];
    expect(texts(detectMoments(memory, 'me', users, NOON))).toEqual([
      '👋 @bo just joined /quarn',
      '🚀 @bo started shipping',
      '🧠 @bo has been in flow for 3+ hours',
    ]);
  });

  it('answers nothing within 30 s and keeps its snapshot', () => {
    detectMoments(memory, 'me', [person('me'), person('bo', { status: 'away' })], NOON);
    expect(detectMoments(memory, 'me', [person('me'), person('bo')], later(29_999))).toEqual([]);
    // The snapshot still holds bo as away, so the next run past the gate sees the return.
    expect(texts(detectMoments(memory, 'me', [person('me'), person('bo')], later(30_000)))).toEqual(['☕ @bo is back']);
  });

  it('greets a new user once, and later returns as "back"', () => {
    const fresh = (status: 'active' | 'away') => [person('me'), person('bo', { status, firstSeen: HOUR_AGO })];
    expect(texts(detectMoments(memory, 'me', fresh('active'), NOON))).toEqual(['👋 @bo just joined /quarn']);
    expect(detectMoments(memory, 'me', fresh('away'), later(30_000))).toEqual([]);
    expect(texts(detectMoments(memory, 'me', fresh('active'), later(60_000)))).toEqual(['☕ @bo is back']);
  });

  it('tells nothing about steady peers or the user', () => {
    const users = [person('me', { firstSeen: HOUR_AGO, meta: { phase: 'shipping' } }), person('bo', { meta: { phase: 'shipping', session_minutes: 200 } })];
    expect(detectMoments(memory, 'me', users, NOON)).toHaveLength(2);
    expect(detectMoments(memory, 'me', users, later(30_000))).toEqual([]);
  });

  it('sees a session cross three hours', () => {
    detectMoments(memory, 'me', [person('me'), person('bo', { meta: { session_minutes: 179 } })], NOON);
    expect(texts(detectMoments(memory, 'me', [person('me'), person('bo', { meta: { session_minutes: 180 } })], later(30_000)))).toEqual([
      '🧠 @bo has been in flow for 3+ hours',
    ]);
  });
});
