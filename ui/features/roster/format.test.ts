import { describe, expect, it } from 'vitest';

import { NOON, person } from '../../presence/testing/people';
import { describeActivity, formatRelativeTime, formatSessionLength, hasDetailChips, rowLabel, shortModelName } from './format';
import { rosterBanner } from './banner';

describe('describeActivity', () => {
  it.each([
    ['confident mood, two languages, feature branch', { meta: { branch: 'fix/login', tech_stack: ['Go', 'Rust', 'C'] } }, 'debugging · Go + Rust · on fix/login'],
    ['a mood at 0.6 is not confident enough', { meta: { phase: 'coding' } }, ''],
    ['main is no branch worth telling', { meta: { branch: 'Main', tech_stack: ['Go'] } }, 'shipping · Go'],
    ['the trimmed one-liner without facts', { workingOn: '  tuning the planner ' }, 'tuning the planner'],
    ['a generic one-liner says nothing', { workingOn: 'Online via Kinlet' }, ''],
    ['the default one-liner says nothing', {}, ''],
  ])('%s', (_, fields, text) => {
    expect(describeActivity(person('p', fields), NOON)).toBe(text);
  });
});

describe('rowLabel', () => {
  it.each([
    ['Amara Eze', 'active', 'debugging · Python + TypeScript', {}, 'Amara Eze, online, debugging, Python and TypeScript'],
    ['bo', 'away', '', {}, 'bo, away'],
    ['bo', 'active', 'on feat-x', { unread: 1, live: true }, 'bo, online, on feat-x, live, 1 unread message'],
    ['bo', 'active', '', { unread: 3, missedCall: true }, 'bo, online, 3 unread messages, missed call'],
  ] as const)('%s (%s, "%s") reads "%s"', (name, status, activity, extra, label) => {
    expect(rowLabel(name, status, activity, extra)).toBe(label);
  });
});

describe('formatSessionLength', () => {
  it.each([
    [0, ''],
    [0.5, ''],
    [1, '1m'],
    [45, '45m'],
    [60, '1h'],
    [120, '2h'],
    [125, '2h5m'],
  ])('%s minutes → "%s"', (minutes, text) => {
    expect(formatSessionLength(minutes)).toBe(text);
  });
});

describe('formatRelativeTime', () => {
  const ago = (ms: number) => new Date(NOON.getTime() - ms).toISOString();
  it.each([
    [ago(-60_000), 'now'],
    [ago(59_999), 'now'],
    [ago(60_000), '1m'],
    [ago(59 * 60_000), '59m'],
    [ago(3_600_000), '1h'],
    [ago(23 * 3_600_000 + 3_599_000), '23h'],
    [ago(86_400_000), '1d'],
    [ago(6 * 86_400_000), '6d'],
    ['not a date', ''],
    [undefined, ''],
  ])('%s → "%s"', (timestamp, text) => {
    expect(formatRelativeTime(timestamp, NOON)).toBe(text);
  });

  it('names the month and day beyond a week', () => {
    const text = formatRelativeTime(new Date(2026, 4, 3, 12).toISOString(), NOON);
    expect(text).toBe(new Date(2026, 4, 3).toLocaleDateString(undefined, { month: 'short', day: 'numeric' }));
  });
});

describe('shortModelName', () => {
  it.each([
    ['claude-opus-4', 'opus'],
    ['claude-3-5-sonnet', 'sonnet'],
    ['anthropic/claude-haiku', 'haiku'],
    ['gpt-4o', 'gpt-4'],
    ['gpt-3.5-turbo', 'gpt-3.5'],
    ['google/gemini-pro', 'gemini'],
    ['openai/codex-mini', 'codex'],
    ['meta/llama-3-70b', 'llama'],
    ['Opus', 'Opus'],
    ['org/-weird', 'org/-weird'],
  ])('%s → %s', (model, chip) => {
    expect(shortModelName(model)).toBe(chip);
  });
});

describe('hasDetailChips', () => {
  it.each([
    [{ tech_stack: ['Go'] }, true],
    [{ model: 'claude-opus-4' }, true],
    [{ streak_days: 3 }, true],
    [{ streak_days: 2, tech_stack: [] }, false],
    [{}, false],
  ])('%o → %s', (meta, chips) => {
    expect(hasDetailChips(person('p', { meta }))).toBe(chips);
  });
});

describe('rosterBanner', () => {
  const moment = { type: 'came_back' as const, emoji: '☕', text: '@bo is back', priority: 4 };
  const connection = { type: 'same_project' as const, emoji: '✨', withHandle: 'cy', text: 'You and @cy are both working on x', relevance: 0.9 };
  it.each([
    [3, [moment], [connection], '☕ @bo is back'],
    [3, [], [connection], '✨ You and @cy are both working on x'],
    [0, [], [], null],
    [1, [], [], 'Just you and one other builder'],
    [2, [], [], '2 builders online right now'],
    [3, [], [], '3 builders online right now'],
    [4, [], [], '4 people building right now'],
  ])('%s active, moments %j', (active, moments, connections, text) => {
    expect(rosterBanner(active, moments, connections)).toBe(text);
  });
});
