import { describe, expect, it } from 'vitest';

import type { CodingDNA } from '../bridge/commands';
import { presenceFromProfile } from './presencePayload';

function profile(over: Partial<CodingDNA> = {}): CodingDNA {
  return {
    active_project: null, branch: null, model: null, session_minutes: 0, tokens_today: { input: 0, output: 0 },
    top_projects: [], top_languages: [], recent_topics: [], weekly_sessions: 0, streak_days: 0, stuck_signal: false,
    projects_known: [], ...over,
  };
}

describe('presenceFromProfile', () => {
  it.each([
    ['project on a feature branch', { active_project: 'api', branch: 'feat-x' }, 'api on feat-x'],
    ['project on main', { active_project: 'api', branch: 'main' }, 'api'],
    ['no project on a feature branch', { branch: 'feat-x' }, 'on feat-x'],
    ['no project on master', { branch: 'master' }, 'Building with AI'],
    ['capitalised Main is not skipped', { branch: 'Main' }, 'on Main'],
    ['empty profile', {}, 'Building with AI'],
  ])('%s', (_name, over, workingOn) => {
    expect(presenceFromProfile(profile(over)).workingOn).toBe(workingOn);
  });

  it.each([
    ['stuck wins over length', { stuck_signal: true, session_minutes: 300 }, 'debugging'],
    ['exactly 120 minutes', { session_minutes: 120 }, 'coding'],
    ['121 minutes', { session_minutes: 121 }, 'deep-focus'],
  ])('phase: %s', (_name, over, phase) => {
    expect(presenceFromProfile(profile(over)).clientMetadata.phase).toBe(phase);
  });

  it('publishes only phase for an empty profile, and no project', () => {
    const payload = presenceFromProfile(profile());
    expect(payload).toEqual({ workingOn: 'Building with AI', clientMetadata: { phase: 'coding' } });
  });

  it('fills every key of a full profile and never publishes the known projects', () => {
    const payload = presenceFromProfile(
      profile({
        active_project: 'api', branch: 'feat-x', model: 'claude-opus-4', session_minutes: 42,
        tokens_today: { input: 10, output: 20 }, top_languages: ['ts', 'c++'], top_projects: ['api'],
        recent_topics: ['auth'], weekly_sessions: 5, streak_days: 3, projects_known: ['secret'],
      }),
    );
    expect(payload).toEqual({
      workingOn: 'api on feat-x',
      project: 'api',
      clientMetadata: {
        branch: 'feat-x', model: 'claude-opus-4', session_minutes: 42, tech_stack: ['ts', 'c++'], tokens_in: 10,
        tokens_out: 20, phase: 'coding', top_projects: ['api'], recent_topics: ['auth'], weekly_sessions: 5, streak_days: 3,
      },
    });
  });
});
