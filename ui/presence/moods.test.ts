import { describe, expect, it } from 'vitest';

import { branchTopic, inferMood } from './moods';
import { NOON, at, person, type PersonFields } from './testing/people';

describe('inferMood', () => {
  const cases: Array<[string, PersonFields, Date, [string, number, string] | null]> = [
    ['declared label, not inferred', { mood: 'might be stuck' }, NOON, ['stuck', 1, "Says they're might be stuck"]],
    ['declared key that is no label falls through', { mood: 'deep-focus', meta: { session_minutes: 180 } }, NOON, ['deep-focus', 0.6, '3h session']],
    ['declared mood marked inferred falls through', { mood: 'pairing', mood_inferred: true }, NOON, null],
    ['inferred shipping label counts as a shipping signal', { mood: 'shipping', mood_inferred: true }, NOON, ['shipping', 0.9, 'deploying to production']],
    ['deploy phase', { meta: { phase: 'Deploying' } }, NOON, ['shipping', 0.9, 'deploying to production']],
    ['main beats deep focus; quarning not collected', { meta: { branch: 'Main', phase: 'coding', session_minutes: 150 } }, NOON, ['shipping', 0.75, 'on main']],
    ['hotfix branch', { meta: { branch: 'hotfix/login' } }, NOON, ['debugging', 0.85, 'on hotfix/login']],
    ['"fixes" is no fix branch', { meta: { branch: 'fixes' } }, NOON, null],
    ['debugging phase', { meta: { phase: 'debugging' } }, NOON, ['debugging', 0.8, 'working through errors']],
    ['deep focus at 120 minutes', { meta: { session_minutes: 120 } }, NOON, ['deep-focus', 0.5, '2h session']],
    ['deep focus capped at 480 minutes', { meta: { session_minutes: 480 } }, NOON, ['deep-focus', 0.9, '8h session']],
    ['exploring phase', { meta: { phase: 'reviewing' } }, NOON, ['exploring', 0.7, 'browsing codebase']],
    ['03:00 and active is late night', { meta: { phase: 'coding' } }, at(3), ['late-night', 0.75, 'burning midnight oil']],
    ['03:00 and away is quarning', { status: 'away', meta: { phase: 'coding' } }, at(3), ['quarning', 0.6, 'actively building']],
    ['05:00 is not late night', { meta: { phase: 'coding' } }, at(5), ['quarning', 0.6, 'actively building']],
    ['equal confidence: the first collected wins', { meta: { phase: 'shipping', session_minutes: 600 } }, NOON, ['shipping', 0.9, 'deploying to production']],
    ['nothing to go on', {}, NOON, null],
    ['metadata of the wrong types reads as missing', { meta: { branch: 7, phase: ['coding'], session_minutes: '300' } }, NOON, null],
  ];
  it.each(cases)('%s', (_, fields, now, expected) => {
    const mood = inferMood(person('p', fields), now);
    if (!expected) {
      expect(mood).toBeNull();
      return;
    }
    expect(mood && [mood.state, mood.confidence, mood.reason]).toEqual([expected[0], expect.closeTo(expected[1], 9), expected[2]]);
  });

  it('carries the emoji and label of the table', () => {
    expect(inferMood(person('p', { mood: 'late night' }))).toMatchObject({ emoji: '🌙', label: 'late night' });
  });
});

describe('branchTopic', () => {
  it.each([
    ['feature/auth-refactor', 'auth'],
    ['feature/widget', 'widget'],
    ['fix-payment-flow', 'payment'],
    ['feat/new-widget', 'new'],
    ['FEATURE_Search_Cache', 'search'],
    ['hotfix/ab', null],
    ['docs', null],
    ['my-login-page', 'login'],
  ])('%s → %s', (branch, topic) => {
    expect(branchTopic(branch)).toBe(topic);
  });
});
