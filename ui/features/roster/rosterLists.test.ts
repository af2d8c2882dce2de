import { describe, expect, it } from 'vitest';

import { NOON, person } from '../../presence/testing/people';
import type { PresenceRecord, SessionRecord, ThreadSummary } from '../../api/records';
import { deriveRoster, filterRoster, firstMatch, type RosterInputs } from './rosterLists';

function thread(peer: string, unread: number, createdAt?: string, from = peer): ThreadSummary {
  return { with: peer, unread, ...(createdAt ? { lastMessage: { from, body: 'hi', created_at: createdAt } } : {}) };
}

function session(parent: string): SessionRecord {
  return { handle: `${parent}/s`, parent, type: 'session', status: 'active', turnCount: 0, updatedAt: null, guestEnabled: false, badge: '🧠', displayName: parent };
}

function derive(users: PresenceRecord[], extra: Partial<RosterInputs> = {}) {
  return deriveRoster({ handle: 'me', users, sessions: [], threads: [], pairedWith: null, agentHandles: new Set(['quarn-bot']), now: NOON, ...extra });
}

const handles = (entries: Array<{ user: PresenceRecord }>) => entries.map((e) => e.user.handle);

describe('deriveRoster', () => {
  it('orders the online list by unread, last message, live, serendipity, then score or handle', () => {
    const me = person('me', { meta: { tech_stack: ['Go', 'Rust', 'C'] } });
    const users = [
      me,
      person('zed'),
      person('yan', { isLive: true, roomId: 'r1' }),
      person('xia', { meta: { tech_stack: ['Go', 'Rust'] } }), // a serendipitous match (tech overlap)
      person('wu', { meta: { tech_stack: ['C'] } }), // score 0.1
      person('vic', { meta: { tech_stack: ['Go'] } }), // score 0.1
      person('ula'),
      person('tom'),
    ];
    const threads = [thread('tom', 1, '2026-06-10T10:00:00Z'), thread('ula', 2, '2026-06-10T11:00:00Z'), thread('zed', 0, '2026-06-10T12:00:00Z')];
    expect(handles(derive(users, { threads }).online)).toEqual(['ula', 'tom', 'yan', 'xia', 'vic', 'wu', 'zed']);
  });

  it.each([
    ['scores 0.1 apart (0.3, 0.4) go by handle', ['a', 'b', 'c', 'd'], ['alf', 'bet']],
    ['scores 0.2 apart (0.3, 0.5) go by score', ['a', 'b', 'c', 'd', 'e'], ['bet', 'alf']],
  ])('%s', (_, betTech, order) => {
    // Scores are tenths from shared languages; the margin of exactly 0.1 must not flip on rounding.
    const me = person('me', { meta: { tech_stack: ['a', 'b', 'c', 'd', 'e'] } });
    const alf = person('alf', { meta: { tech_stack: ['a', 'b', 'c'] } });
    const bet = person('bet', { meta: { tech_stack: betTech } });
    // Both are serendipitous matches (tech overlap of 2 or more), so only the score rule separates them.
    expect(handles(derive([me, bet, alf]).online)).toEqual(order);
  });

  it('keeps the service order for away people and leaves out the partner, synthetic handles and the user', () => {
    const users = [person('me'), person('pal'), person('synth-1'), person('cy', { status: 'away' }), person('SYNTH-b', { status: 'away' }), person('ab', { status: 'away' })];
    const lists = derive(users, { pairedWith: 'pal' });
    expect(handles(lists.online)).toEqual([]);
    expect(handles(lists.away)).toEqual(['cy', 'ab']);
    expect(lists.partner?.user.handle).toBe('pal');
    expect(lists.others.map((u) => u.handle)).toEqual(['pal', 'cy', 'ab']);
  });

  it('lists under Recent only people not on the roster, unread first, then latest', () => {
    const users = [person('me'), person('on'), person('off', { status: 'away' })];
    const threads = [
      thread('on', 3, '2026-06-10T11:00:00Z'),
      thread('off', 1, '2026-06-10T11:00:00Z'),
      thread('gone-a', 0, '2026-06-10T09:00:00Z'),
      thread('gone-b', 0, '2026-06-10T10:00:00Z'),
      thread('gone-c', 1, '2026-06-09T10:00:00Z'),
      thread('synth-x', 4, '2026-06-10T10:00:00Z'),
      thread('pal', 1),
    ];
    const lists = derive(users, { threads, pairedWith: 'pal' });
    expect(lists.recent.map((t) => t.with)).toEqual(['gone-c', 'gone-b', 'gone-a']);
    expect(lists.unreadTotal).toBe(6);
  });

  it('lets a later duplicate conversation or session win, and lists sessions of people not present', () => {
    const users = [person('me'), person('bo')];
    const lists = derive(users, {
      threads: [thread('bo', 1), thread('bo', 4)],
      sessions: [session('bo'), { ...session('bo'), handle: 'bo/later' }, session('ghost'), session('me')],
    });
    expect(lists.online[0]?.thread?.unread).toBe(4);
    expect(lists.sessionsByOwner.get('bo')?.handle).toBe('bo/later');
    expect(lists.orphanSessions.map((s) => s.parent)).toEqual(['ghost']);
  });

  it('switches to rich mode at 5 others and to search at 8', () => {
    const many = (n: number) => [person('me'), ...Array.from({ length: n }, (_, i) => person(`p${i}`))];
    expect([4, 5, 7, 8].map((n) => [derive(many(n)).rich, derive(many(n)).searchable])).toEqual([
      [false, false],
      [true, false],
      [true, false],
      [true, true],
    ]);
  });

  it('has no content only when there is nobody, no session, no conversation and no partner', () => {
    expect(derive([person('me')]).hasContent).toBe(false);
    expect(derive([person('me')], { sessions: [session('me')] }).hasContent).toBe(false);
    expect(derive([person('me')], { sessions: [session('ghost')] }).hasContent).toBe(true);
    expect(derive([person('me')], { threads: [thread('old', 0)] }).hasContent).toBe(true);
  });
});

describe('filterRoster', () => {
  const users = [
    person('me'),
    ...['ana', 'bob', 'carl', 'dora', 'eve'].map((h) => person(h, { meta: { tech_stack: h === 'eve' ? ['Elixir'] : ['Go'] } })),
    person('quarn-bot'),
    person('fay', { status: 'away', displayName: 'Fay Lixer' }),
    person('gil', { status: 'away' }),
  ];
  const threads = [thread('lix-old', 0, '2026-06-01T00:00:00Z'), ...['r1', 'r2', 'r3', 'r4', 'r5', 'r6'].map((h) => thread(h, 0))];

  it('matches handle, display name or a language, and conversations by handle', () => {
    const filtered = filterRoster(derive(users, { threads }), '  LIX ');
    expect(handles(filtered.onlineHumans)).toEqual(['eve']);
    expect(handles(filtered.awayHumans)).toEqual(['fay']);
    expect(filtered.recent.map((t) => t.with)).toEqual(['lix-old']);
    expect(filtered.sectionCount).toBe(3);
    expect(firstMatch(filtered)).toBe('eve');
  });

  it('splits agents into their own section and falls back to the first agent on Enter', () => {
    const filtered = filterRoster(derive(users, { threads }), 'quarn');
    expect(handles(filtered.agents)).toEqual(['quarn-bot']);
    expect(filtered.sectionCount).toBe(1);
    expect(firstMatch(filtered)).toBe('quarn-bot');
  });

  it('says when nothing matches, and ignores the text while the field is not shown', () => {
    expect(filterRoster(derive(users, { threads }), 'zzz').nothingMatches).toBe(true);
    const few = filterRoster(derive(users.slice(0, 4)), 'zzz');
    expect([few.nothingMatches, handles(few.onlineHumans).length]).toEqual([false, 3]);
  });
});
