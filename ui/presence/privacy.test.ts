import { describe, expect, it } from 'vitest';

import { mayShareSession, OPEN, privatePresence, readPrivacy, UNTIL_RESUMED, type PrivacySettings } from './privacy';

const NOW = 1_800_000_000_000;
const payload = {
  workingOn: 'api on feat-x',
  project: 'api',
  clientMetadata: { branch: 'feat-x', model: 'opus', top_projects: ['api', 'secret-app', 'web'], recent_topics: ['auth'], phase: 'coding' },
};
const profile = { active_project: 'api', branch: 'feat-x' };
const settings = (fields: Partial<PrivacySettings>): PrivacySettings => ({ ...OPEN, ...fields });

describe('what leaves the machine', () => {
  it.each([
    ['everything, with nothing set', OPEN, payload],
    ['nothing while invisible', settings({ invisible: true }), 'offline'],
    ['only presence while paused', settings({ pausedUntil: NOW + 1 }), { workingOn: 'Building with AI', clientMetadata: {} }],
    ['everything again once the pause is over', settings({ pausedUntil: NOW }), payload],
    [
      'a neutral line in a hidden project, and it is not among the top projects',
      settings({ hiddenProjects: ['api'] }),
      { workingOn: 'a private project', clientMetadata: { model: 'opus', top_projects: ['secret-app', 'web'], phase: 'coding' } },
    ],
    [
      'no hidden project among the top projects elsewhere',
      settings({ hiddenProjects: ['secret-app'] }),
      { ...payload, clientMetadata: { ...payload.clientMetadata, top_projects: ['api', 'web'] } },
    ],
    [
      'no branch name when branches are hidden',
      settings({ hideBranches: true }),
      { workingOn: 'api', project: 'api', clientMetadata: { model: 'opus', top_projects: ['api', 'secret-app', 'web'], recent_topics: ['auth'], phase: 'coding' } },
    ],
  ] as const)('%s', (_, chosen, published) => {
    expect(privatePresence(payload, profile, chosen, NOW)).toEqual(published);
  });

  it.each([
    [OPEN, 'api', true],
    [settings({ hiddenProjects: ['api'] }), 'api', false],
    [settings({ hiddenProjects: ['api'] }), 'web', true],
    [settings({ pausedUntil: UNTIL_RESUMED }), 'web', false],
    [settings({ invisible: true }), null, false],
  ] as const)('shares the live session under %j in %s: %s', (chosen, project, shared) => {
    expect(mayShareSession(chosen, project, NOW)).toBe(shared);
  });

  it('reads stored settings, falling back to open sharing for what it cannot read', () => {
    expect(readPrivacy('{"invisible":true,"pausedUntil":5,"hiddenProjects":["a",3],"hideBranches":1}')).toEqual({
      invisible: true,
      pausedUntil: 5,
      hiddenProjects: ['a'],
      hideBranches: false,
    });
    for (const broken of [null, '', 'nope', '[]']) expect(readPrivacy(broken)).toEqual(OPEN);
  });
});
