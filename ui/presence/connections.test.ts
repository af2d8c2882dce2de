import { describe, expect, it } from 'vitest';

import { connectionScore, findConnections, summariseConnections } from './connections';
import { NOON, at, person, type PersonFields } from './testing/people';

describe('summariseConnections', () => {
  it('gives the strongest connection and the row marks that reading them all in order gives', () => {
    // Ana shares the project (0.9) and the tech (0.8) and the topic (0.8); bo only a weak state.
    const users = [
      person('me', { project: 'orbit', meta: { branch: 'feat/auth-flow', tech_stack: ['TypeScript', 'Go'], phase: 'debugging' } }),
      person('ana', { project: 'orbit', meta: { branch: 'fix/auth', tech_stack: ['Go', 'TypeScript'] } }),
      person('bo', { meta: { phase: 'debugging' } }),
      person('cy', { meta: { tech_stack: ['TypeScript', 'Go'] } }),
      person('dee', { status: 'away', project: 'orbit' }),
    ];
    for (const atLeast of [0.6, 0.85, 0.95]) {
      const all = findConnections('me', users, NOON);
      const marks = new Map<string, string>();
      for (const c of all) if (c.relevance >= atLeast) marks.set(c.withHandle, c.text);
      const summary = summariseConnections('me', users, NOON, atLeast);
      expect(summary.strongest, String(atLeast)).toEqual(all[0]);
      expect(summary.marks, String(atLeast)).toEqual(marks);
    }
    expect(summariseConnections('nobody', users, NOON, 0.6)).toEqual({ strongest: null, marks: new Map() });
  });
});

describe('findConnections', () => {
  it('finds every kind, most relevant first, ties in list order', () => {
    const users = [
      person('me', { project: 'orbit', meta: { branch: 'feat/auth-flow', tech_stack: ['TypeScript', 'Go', 'SQL'] } }),
      person('ana', { project: 'orbit' }),
      person('bo', { meta: { tech_stack: ['SQL', 'Go', 'TypeScript'] } }),
      person('cy', { meta: { branch: 'fix/auth' } }),
      person('dee', { status: 'away', project: 'orbit' }),
    ];
    const found = findConnections('me', users, NOON);
    expect(found.map((c) => [c.type, c.withHandle, c.text])).toEqual([
      ['same_project', 'ana', 'You and @ana are both working on orbit'],
      ['tech_overlap', 'bo', 'You and @bo are both using TypeScript, Go, SQL'],
      ['same_topic', 'cy', 'You and @cy are both working on auth'],
    ]);
    expect(found[1]?.relevance).toBeCloseTo(0.9, 9);
  });

  it('needs two shared languages for a tech overlap', () => {
    const users = [person('me', { meta: { tech_stack: ['Rust', 'Go'] } }), person('bo', { meta: { tech_stack: ['Go'] } })];
    expect(findConnections('me', users, NOON)).toEqual([]);
  });

  it('pairs a stuck user with a shipping peer, and shared late nights', () => {
    const stuck = [person('me', { mood: 'might be stuck' }), person('bo', { meta: { phase: 'shipping' } })];
    expect(findConnections('me', stuck, NOON).map((c) => [c.type, c.emoji, c.text, c.relevance])).toEqual([
      ['complementary', '💡', '@bo is shipping — they might be able to help', 0.7],
    ]);
    const night = [person('me', { meta: { phase: 'coding' } }), person('bo', { meta: { phase: 'coding' } })];
    expect(findConnections('me', night, at(2)).map((c) => [c.type, c.text])).toEqual([
      ['same_state', 'You and @bo are both in late night mode'],
    ]);
  });

  it('is empty without the user in the list', () => {
    expect(findConnections('me', [person('bo', { project: 'x' })], NOON)).toEqual([]);
  });
});

describe('connectionScore', () => {
  it.each([
    ['one shared language', { meta: { tech_stack: ['Go', 'Rust'] } }, { meta: { tech_stack: ['Go'] } }, 0.1],
    ['same project and a shared source', { project: 'p', sources: ['cli'] }, { project: 'p', sources: ['web', 'cli'] }, 0.4],
    ['stuck meets shipping', { mood: 'might be stuck' }, { meta: { phase: 'shipping' } }, 0.2],
    ['same mood', { meta: { phase: 'debugging' } }, { meta: { branch: 'bug/x' } }, 0.1],
    ['capped at 1', { project: 'p', meta: { tech_stack: ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'] } }, { project: 'p', meta: { tech_stack: ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'] } }, 1],
    ['nothing shared', {}, {}, 0],
  ] as Array<[string, PersonFields, PersonFields, number]>)('%s', (_, a, b, score) => {
    expect(connectionScore(person('a', a), person('b', b), NOON)).toBeCloseTo(score, 9);
  });
});
