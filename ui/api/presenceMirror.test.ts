import { describe, expect, it } from 'vitest';

import { agoText, PresenceMirror } from './presenceMirror';
import { toPresenceAnswer } from './records';

const NOW = Date.parse('2026-12-16T12:00:00Z');
const at = (minutesAgo: number) => new Date(NOW - minutesAgo * 60_000).toISOString();
const person = (handle: string, minutesAgo: number, extra: Record<string, unknown> = {}) => ({ handle, lastSeen: at(minutesAgo), ...extra });

function mirrorWith(answer: unknown) {
  const mirror = new PresenceMirror();
  mirror.apply(toPresenceAnswer(answer), NOW);
  return mirror;
}

const whole = {
  version: 'v1',
  active: [person('ana', 1), person('bo', 3)],
  away: [person('cy', 30, { ago: '30m ago' }), person('di', 120, { ago: '2h ago' })],
  sessions: [{ handle: 's1', parent: 'ana' }, { handle: 's2', parent: 'bo' }],
};

const handles = (m: PresenceMirror) => m.lists.users.map((u) => `${u.handle}:${u.status}`);

describe('PresenceMirror', () => {
  it('applies deltas to what it holds, in the service order', () => {
    const cases: { name: string; delta: Record<string, unknown>; users: string[]; sessions: string[] }[] = [
      { name: 'a publish moves that entry to the top', delta: { active: [person('bo', 0)] }, users: ['bo:active', 'ana:active', 'cy:away', 'di:away'], sessions: ['s1', 's2'] },
      { name: 'a newcomer is merged in by time', delta: { active: [person('ed', 2)] }, users: ['ana:active', 'ed:active', 'bo:active', 'cy:away', 'di:away'], sessions: ['s1', 's2'] },
      { name: 'an entry that went quiet moves to away', delta: { away: [person('ana', 11, { ago: '11m ago' })] }, users: ['bo:active', 'ana:away', 'cy:away', 'di:away'], sessions: ['s1', 's2'] },
      { name: 'who left goes, with their sessions named', delta: { left: ['cy', 'nobody'], sessionsLeft: ['s2'] }, users: ['ana:active', 'bo:active', 'di:away'], sessions: ['s1'] },
      { name: 'a changed session replaces its old record', delta: { sessions: [{ handle: 's1', parent: 'ana', turnCount: 9 }, { handle: 's3', parent: 'di' }] }, users: ['ana:active', 'bo:active', 'cy:away', 'di:away'], sessions: ['s2', 's1', 's3'] },
    ];
    for (const c of cases) {
      const mirror = mirrorWith(whole);
      mirror.apply(toPresenceAnswer({ full: false, version: 'v2', since: 'v1', ...c.delta }), NOW);
      expect(handles(mirror), c.name).toEqual(c.users);
      expect(mirror.lists.sessions.map((s) => s.handle), c.name).toEqual(c.sessions);
      expect(mirror.version, c.name).toBe('v2');
    }
  });

  it('keeps the records and the lists that did not change', () => {
    const mirror = mirrorWith(whole);
    const before = mirror.lists;
    const [ana, , cy] = before.users;
    mirror.apply(toPresenceAnswer({ full: false, version: 'v1', since: 'v1' }), NOW);
    expect(mirror.lists).toBe(before);
    mirror.apply(toPresenceAnswer({ full: false, version: 'v2', since: 'v1', active: [person('bo', 0)] }), NOW);
    expect(mirror.lists.users).not.toBe(before.users);
    expect(mirror.lists.sessions).toBe(before.sessions);
    expect(mirror.lists.users).toContain(ana);
    expect(mirror.lists.users).toContain(cy);
  });

  it('moves the "ago" of away entries on, and only when its text changes', () => {
    const mirror = mirrorWith(whole);
    const cy = mirror.lists.users[2]!;
    const empty = toPresenceAnswer({ full: false, version: 'v1', since: 'v1' });
    mirror.apply(empty, NOW + 20_000);
    expect(mirror.lists.users[2]).toBe(cy);
    mirror.apply(empty, NOW + 5 * 60_000);
    expect(mirror.lists.users[2]).toMatchObject({ handle: 'cy', ago: '35m ago' });
    expect(mirror.lists.users[3]).toMatchObject({ handle: 'di', ago: '2h ago' });
  });

  it('replaces everything with a whole list, and a failed read asks for one next', () => {
    const mirror = mirrorWith(whole);
    mirror.apply(toPresenceAnswer({ full: true, version: 'other', active: [person('zed', 0)] }), NOW);
    expect(handles(mirror)).toEqual(['zed:active']);
    expect(mirror.lists.sessions).toEqual([]);
    expect(mirror.version).toBe('other');
    mirror.forgetVersion();
    expect(mirror.version).toBeNull();
    // A service without versions: every answer is whole, and the next read asks for it whole.
    mirror.apply(toPresenceAnswer({ active: [person('ana', 0)], full: false }), NOW);
    expect(handles(mirror)).toEqual(['ana:active']);
    expect(mirror.version).toBeNull();
  });

  it('says "ago" as the service does', () => {
    const cases: [number, string][] = [[0, 'just now'], [59_999, 'just now'], [60_000, '1m ago'], [3_599_999, '59m ago'], [3_600_000, '1h ago'], [86_400_000, '1d ago']];
    for (const [age, text] of cases) expect(agoText(age), String(age)).toBe(text);
  });
});
