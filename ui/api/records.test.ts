import { describe, expect, it } from 'vitest';

import { toChatMessage, toPresenceList, toPresenceRecord, toSessionRecord, toThreadSummary } from './records';

describe('toPresenceRecord', () => {
  it.each([
    ['active without workingOn', 'active', {}, 'Quarning'],
    ['active with empty workingOn', 'active', { workingOn: '' }, 'Quarning'],
    ['away without workingOn', 'away', { workingOn: null }, ''],
    ['active with workingOn', 'active', { workingOn: 'api on feat-x' }, 'api on feat-x'],
  ] as const)('%s', (_name, status, entry, oneLiner) => {
    expect(toPresenceRecord({ handle: 'al', ...entry }, status).oneLiner).toBe(oneLiner);
  });

  it('never carries live state or token activity for an away user', () => {
    const away = toPresenceRecord({ handle: 'al', isLive: true, roomId: 'r1', tokenActivity: { in: 5 } }, 'away');
    expect(away).toMatchObject({ isLive: false, roomId: null, tokenActivity: null, status: 'away' });
    const active = toPresenceRecord({ handle: 'al', isLive: true, roomId: 'r1', tokenActivity: { in: 5 } }, 'active');
    expect(active).toMatchObject({ isLive: true, roomId: 'r1', tokenActivity: { in: 5 } });
  });

  it('applies the defaults to every kind of missing value', () => {
    for (const missing of [undefined, null, false, 0, '']) {
      const r = toPresenceRecord(
        { handle: 'al', displayName: missing, project: missing, model: missing, clientMetadata: missing, sources: missing },
        'active',
      );
      expect(r).toMatchObject({ displayName: 'al', project: null, model: null, clientMetadata: null, sources: [] });
      expect(r.moodInferred).toBe(false);
      expect('mood' in r).toBe(false);
      expect('ago' in r).toBe(false);
    }
  });

  it('copies what is sent', () => {
    const r = toPresenceRecord(
      {
        handle: 'al', displayName: 'Al', ago: '5m ago', mood: 'deep focus', mood_inferred: true, sources: ['cli'],
        firstSeen: '2026-01-01T00:00:00Z', clientMetadata: { branch: 'x' },
      },
      'away',
    );
    expect(r).toMatchObject({
      displayName: 'Al', ago: '5m ago', mood: 'deep focus', moodInferred: true, sources: ['cli'],
      firstSeen: '2026-01-01T00:00:00Z', clientMetadata: { branch: 'x' },
    });
  });
});

describe('toSessionRecord', () => {
  it('fills badge, turn count and display name', () => {
    expect(toSessionRecord({ handle: 's1', parent: 'al', updatedAt: 7 })).toEqual({
      handle: 's1', parent: 'al', type: 'session', status: 'active', turnCount: 0, updatedAt: 7,
      guestEnabled: false, badge: '🧠', displayName: 's1',
    });
  });

  it('keeps the sent values and leaves empty texts out', () => {
    const r = toSessionRecord({ handle: 's1', parent: 'al', badge: '🤖', turnCount: 4, guestEnabled: true, project: '', model: 'opus' });
    expect(r).toMatchObject({ badge: '🤖', turnCount: 4, guestEnabled: true, model: 'opus' });
    expect('project' in r).toBe(false);
  });
});

describe('toThreadSummary and toChatMessage', () => {
  it('maps a thread with and without a last message', () => {
    expect(toThreadSummary({ with: 'bo' })).toEqual({ with: 'bo', unread: 0 });
    expect(toThreadSummary({ with: 'bo', unread: 2, last_message: { from: 'bo', body: 'hi', created_at: 't' } })).toEqual({
      with: 'bo', unread: 2, lastMessage: { from: 'bo', body: 'hi', created_at: 't' },
    });
  });

  it('reads text/createdAt like body/created_at', () => {
    const a = toChatMessage({ id: '1', from: 'a', to: 'b', body: 'hey', created_at: 'T', read: true });
    const b = toChatMessage({ id: '1', from: 'a', to: 'b', text: 'hey', createdAt: 'T', read: true });
    expect(a).toEqual(b);
    expect(a).toEqual({ id: '1', from: 'a', to: 'b', content: 'hey', timestamp: 'T', status: 'read' });
    expect(toChatMessage({ id: '2', read: false }).status).toBe('sent');
  });
});

describe('toPresenceList', () => {
  it('puts active entries before away ones, keeping the order sent', () => {
    const { users, sessions } = toPresenceList({
      away: [{ handle: 'c' }],
      active: [{ handle: 'a' }, { handle: 'b' }],
      sessions: [{ handle: 's', parent: 'a' }],
    });
    expect(users.map((u) => [u.handle, u.status])).toEqual([['a', 'active'], ['b', 'active'], ['c', 'away']]);
    expect(sessions.map((s) => s.handle)).toEqual(['s']);
  });

  it('reads absent arrays as empty', () => {
    expect(toPresenceList({})).toEqual({ users: [], sessions: [] });
  });
});
