// What the settings say about privacy, in words: the visibility line (the roster's header shows it
// too) and the projects a user can hide.
import type { CodingDNA } from '../../bridge/commands';
import { paused, UNTIL_RESUMED, type PrivacySettings } from '../../presence/privacy';

/** What the visibility line says, for the roster's header too. */
export function privacyState(settings: PrivacySettings, now: number): string | null {
  if (settings.invisible) return 'Invisible';
  if (paused(settings, now)) return settings.pausedUntil === UNTIL_RESUMED ? 'Sharing paused' : `Sharing paused until ${new Date(settings.pausedUntil!).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })}`;
  return null;
}

/** The projects the activity data knows, the current one first. */
export function knownProjects(profile: CodingDNA | null): string[] {
  if (!profile) return [];
  const all = [profile.active_project, ...(profile.projects_known ?? []), ...(profile.top_projects ?? [])].filter((p): p is string => !!p);
  return [...new Set(all)];
}
