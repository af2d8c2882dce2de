// What the user lets leave their machine, and what the app publishes under it.
import type { CodingDNA } from '../bridge/commands';
import type { PresencePayload } from './presencePayload';

export interface PrivacySettings {
  /** Invisible: the user appears offline to everyone; they still see the roster and get messages. */
  invisible: boolean;
  /** While now is before this (ms since the epoch), only online/away leaves the machine. */
  pausedUntil: number | null;
  /** Projects whose name, branch and session never leave the machine. */
  hiddenProjects: string[];
  /** No branch name leaves the machine, in any project. */
  hideBranches: boolean;
}

export const OPEN: PrivacySettings = { invisible: false, pausedUntil: null, hiddenProjects: [], hideBranches: false };
/** "Until resumed": a pause with no end the app would reach. */
export const UNTIL_RESUMED = Number.MAX_SAFE_INTEGER;
export const PRIVATE_PROJECT_LINE = 'a private project';
const PAUSED_LINE = 'Building with AI';

export const paused = (settings: PrivacySettings, now: number) => settings.pausedUntil !== null && now < settings.pausedUntil;

/** Whether the session in `project` may be shared (with a partner or a room). */
export function mayShareSession(settings: PrivacySettings, project: string | null, now: number): boolean {
  return !settings.invisible && !paused(settings, now) && !(project !== null && settings.hiddenProjects.includes(project));
}

// Metadata that names a project or what is being worked on in it.
const PROJECT_KEYS = ['branch', 'recent_topics'];

/**
 * What is published under `settings`: "offline" while invisible; while paused only that the user is
 * there; in a hidden project a neutral line and no project, branch or topics; without branches no
 * branch anywhere. Hidden projects never appear among the top projects either.
 */
export function privatePresence(
  payload: PresencePayload,
  profile: Pick<CodingDNA, 'active_project' | 'branch'> | null,
  settings: PrivacySettings,
  now: number,
): PresencePayload | 'offline' {
  if (settings.invisible) return 'offline';
  if (paused(settings, now)) return { workingOn: PAUSED_LINE, clientMetadata: {} };
  const metadata = { ...payload.clientMetadata };
  const topProjects = metadata.top_projects;
  if (Array.isArray(topProjects)) {
    const shown = topProjects.filter((p) => !settings.hiddenProjects.includes(String(p)));
    if (shown.length > 0) metadata.top_projects = shown;
    else delete metadata.top_projects;
  }
  const project = profile?.active_project ?? null;
  if (project !== null && settings.hiddenProjects.includes(project)) {
    for (const key of PROJECT_KEYS) delete metadata[key];
    return { workingOn: PRIVATE_PROJECT_LINE, clientMetadata: metadata };
  }
  let workingOn = payload.workingOn;
  if (settings.hideBranches) {
    delete metadata.branch;
    const branch = profile?.branch;
    if (branch) workingOn = workingOn.replace(` on ${branch}`, '');
  }
  const result: PresencePayload = { workingOn, clientMetadata: metadata };
  if (payload.project !== undefined) result.project = payload.project;
  return result;
}

/** Settings read back from storage: anything unreadable falls back to sharing as before. */
export function readPrivacy(text: string | null): PrivacySettings {
  if (!text) return OPEN;
  try {
    const value = JSON.parse(text) as Partial<Record<keyof PrivacySettings, unknown>>;
    return {
      invisible: value.invisible === true,
      pausedUntil: typeof value.pausedUntil === 'number' && Number.isFinite(value.pausedUntil) ? value.pausedUntil : null,
      hiddenProjects: Array.isArray(value.hiddenProjects) ? value.hiddenProjects.filter((p): p is string => typeof p === 'string') : [],
      hideBranches: value.hideBranches === true,
    };
  } catch {
    return OPEN;
  }
}
