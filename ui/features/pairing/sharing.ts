// What the sharing loop publishes about the user's own session.
import type { CodingDNA } from '../../bridge/commands';

/** "api on feat-x (45min)": the project (or "coding"), the branch unless it is "main", the minutes. */
export function sharingSummary(profile: Pick<CodingDNA, 'active_project' | 'branch' | 'session_minutes'>): string {
  const project = profile.active_project || 'coding';
  const branch = profile.branch && profile.branch !== 'main' ? ` on ${profile.branch}` : '';
  return `${project}${branch} (${profile.session_minutes}min)`;
}

/** The fields sent beside the turns: project and model only when known, guest messaging always on. */
export function sharedSessionFields(profile: CodingDNA): Record<string, unknown> {
  const fields: Record<string, unknown> = { summary: sharingSummary(profile), guestEnabled: true };
  if (profile.active_project) fields.project = profile.active_project;
  if (profile.model) fields.model = profile.model;
  return fields;
}
