// Condenses the coding profile into what the network shows about the user.
import type { CodingDNA } from '../bridge/commands';

export interface PresencePayload {
  workingOn: string;
  project?: string;
  clientMetadata: Record<string, unknown>;
}

const DEFAULT_BRANCHES = new Set(['main', 'master']);
const DEEP_FOCUS_AFTER_MINUTES = 120;

export function phaseOf(profile: Pick<CodingDNA, 'stuck_signal' | 'session_minutes'>): string {
  if (profile.stuck_signal) return 'debugging';
  if (profile.session_minutes > DEEP_FOCUS_AFTER_MINUTES) return 'deep-focus';
  return 'coding';
}

export function presenceFromProfile(profile: CodingDNA): PresencePayload {
  const project = profile.active_project ?? '';
  const branch = profile.branch ?? '';
  const words: string[] = [];
  if (project) words.push(project);
  if (branch && !DEFAULT_BRANCHES.has(branch)) words.push(`on ${branch}`);

  const metadata: Record<string, unknown> = {};
  const put = (key: string, value: unknown, missing: boolean) => {
    if (!missing) metadata[key] = value;
  };
  const tokens = profile.tokens_today ?? { input: 0, output: 0 };
  put('branch', branch, !branch);
  put('model', profile.model, !profile.model);
  put('session_minutes', profile.session_minutes, !profile.session_minutes);
  put('tech_stack', profile.top_languages, !profile.top_languages?.length);
  put('tokens_in', tokens.input, !tokens.input);
  put('tokens_out', tokens.output, !tokens.output);
  put('phase', phaseOf(profile), false);
  put('top_projects', profile.top_projects, !profile.top_projects?.length);
  put('recent_topics', profile.recent_topics, !profile.recent_topics?.length);
  put('weekly_sessions', profile.weekly_sessions, !profile.weekly_sessions);
  put('streak_days', profile.streak_days, !profile.streak_days);

  const payload: PresencePayload = {
    workingOn: words.length > 0 ? words.join(' ') : 'Building with AI',
    clientMetadata: metadata,
  };
  if (project) payload.project = project;
  return payload;
}
