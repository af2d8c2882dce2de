import { describe, expect, it } from 'vitest';

import { guestToastText, touchedFilesLine } from './handoffText';
import { sharedSessionFields, sharingSummary } from './sharing';

const profile = (active_project: string | null, branch: string | null, session_minutes: number) => ({ active_project, branch, session_minutes });

describe('the shared session summary', () => {
  it.each([
    ['api', 'feat-x', 45, 'api on feat-x (45min)'],
    ['api', 'main', 12, 'api (12min)'],
    [null, null, 0, 'coding (0min)'],
    ['api', 'master', 3, 'api on master (3min)'],
    ['', '', 7, 'coding (7min)'],
  ])('%s on %s for %i minutes reads "%s"', (project, branch, minutes, expected) => {
    expect(sharingSummary(profile(project, branch, minutes))).toBe(expected);
  });

  it('leaves out an unknown project and model', () => {
    const fields = sharedSessionFields({ ...profile(null, 'main', 5), model: null } as never);
    expect(fields).toEqual({ summary: 'coding (5min)', guestEnabled: true });
  });
});

describe('handoff and toast texts', () => {
  it.each([
    [undefined, null],
    [[], null],
    [['a', 'b'], 'Files: a, b'],
    [['1', '2', '3', '4', '5'], 'Files: 1, 2, 3, 4, 5'],
    [['1', '2', '3', '4', '5', '6', '7'], 'Files: 1, 2, 3, 4, 5 +2 more'],
  ])('files %j read %j', (files, expected) => {
    expect(touchedFilesLine(files)).toBe(expected);
  });

  it('cuts the toast message at 60 characters', () => {
    expect(guestToastText('bo', 'x'.repeat(80))).toBe(`@bo: ${'x'.repeat(60)}`);
  });
});
