import { describe, expect, it } from 'vitest';

import { NOT_SHARING, toAcceptedHandoff, toGuestMessages, toLiveSessionState, toPairStatus, toPendingHandoffs } from './liveRecords';

describe('the live-session answers read at the client edge', () => {
  it('reads a pair status, keeping unread fields and dropping a partner that is not a name', () => {
    expect(toPairStatus({ paired: true, partner: 'bo', mode: 'coding' })).toEqual({ paired: true, partner: 'bo', mode: 'coding' });
    expect(toPairStatus({ paired: 'yes', partner: 42 })).toEqual({ paired: false });
    expect(toPairStatus(null)).toEqual({ paired: false });
  });

  it('reads a shared session: text from content or text, wrong types as absent', () => {
    const state = toLiveSessionState({
      sharing: true,
      project: 'api',
      model: 7,
      updatedAt: '2026-06-10T12:00:00Z',
      guestEnabled: true,
      turns: [{ role: 'user', content: 'fix it' }, { role: 'assistant', text: 'done', timestamp: '2026-06-10T11:59:00Z' }, 'junk', { content: 3 }],
    });
    expect(state).toEqual({
      sharing: true,
      restricted: false,
      project: 'api',
      updatedAt: '2026-06-10T12:00:00Z',
      guestEnabled: true,
      turns: [
        { role: 'user', content: 'fix it' },
        { role: 'assistant', content: 'done', timestamp: '2026-06-10T11:59:00Z' },
        { role: '', content: '' },
      ],
    });
    expect(toLiveSessionState('nonsense')).toEqual(NOT_SHARING);
    expect(toLiveSessionState({ restricted: true })).toMatchObject({ sharing: false, restricted: true });
  });

  it('drops guest messages and handoffs that have no id', () => {
    expect(toGuestMessages([{ id: 5, from: 'bo', message: 'hi' }, { from: 'x', message: 'no id' }, null])).toEqual([
      { id: '5', from: 'bo', message: 'hi', timestamp: '' },
    ]);
    expect(toPendingHandoffs([{ handoffId: 'h1', from: 'bo', summary: 's' }, { from: 'bo' }])).toEqual([{ handoffId: 'h1', from: 'bo', summary: 's' }]);
    expect(toGuestMessages({})).toEqual([]);
  });

  it.each([
    ['a full context', { from: 'bo', context: { summary: 'auth', files_touched: ['a.ts', 1], stuck_point: 'CI' } }, { from: 'bo', summary: 'auth', files_touched: ['a.ts'], stuck_point: 'CI' }],
    ['no sender, no summary', { context: {} }, { from: 'unknown', summary: '' }],
    ['no context', { from: 'bo' }, null],
  ])('builds the accepted handoff from %s', (_name, answer, expected) => {
    expect(toAcceptedHandoff(answer)).toEqual(expected);
  });
});
