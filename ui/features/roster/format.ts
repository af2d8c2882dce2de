// Texts the roster rows show: what someone is doing, how long and how recently, and chip labels.
import { metadataOf, metaList, metaNumber, metaText } from '../../presence/metadata';
import { inferMood } from '../../presence/moods';
import type { PresenceRecord } from '../../api/records';

/** One-liners that say only that someone is there; they make no subtitle. */
export const GENERIC_STATUSES: ReadonlySet<string> = new Set([
  'quarning', 'online via kinlet', 'heartbeat', 'online', 'active', 'present', 'idle', 'away', 'offline', 'connected', 'ping',
]);

/** The row's subtitle: a confident mood, the main languages and a feature branch, else the one-liner. */
export function describeActivity(user: PresenceRecord, now: Date = new Date()): string {
  const meta = metadataOf(user);
  const parts: string[] = [];
  const mood = inferMood(user, now);
  if (mood && mood.confidence > 0.6) parts.push(mood.label);
  const tech = metaList(meta, 'tech_stack').slice(0, 2);
  if (tech.length > 0) parts.push(tech.join(' + '));
  const branch = metaText(meta, 'branch');
  if (branch && !['main', 'master'].includes(branch.toLowerCase())) parts.push(`on ${branch}`);
  const described = parts.filter((p) => p !== '').join(' · ');
  if (described) return described;
  const oneLiner = user.oneLiner.trim();
  return GENERIC_STATUSES.has(oneLiner.toLowerCase()) ? '' : oneLiner;
}

/**
 * What a screen reader says for a row: "Amara Eze, online, debugging, Python and TypeScript", then
 * what needs the user (unread messages, a missed call) and a live broadcast.
 */
export function rowLabel(name: string, status: 'active' | 'away', activity: string, extra: { unread?: number; live?: boolean; missedCall?: boolean } = {}): string {
  const parts = [name, status === 'active' ? 'online' : 'away'];
  if (activity) parts.push(activity.replaceAll(' · ', ', ').replaceAll(' + ', ' and '));
  if (extra.live) parts.push('live');
  if (extra.unread) parts.push(extra.unread === 1 ? '1 unread message' : `${extra.unread} unread messages`);
  if (extra.missedCall) parts.push('missed call');
  return parts.join(', ');
}

/** "45m", "2h", "2h5m"; empty below one minute. */
export function formatSessionLength(minutes: number): string {
  if (!(minutes >= 1)) return '';
  const whole = Math.floor(minutes);
  if (whole < 60) return `${whole}m`;
  const hours = Math.floor(whole / 60);
  const rest = whole % 60;
  return rest > 0 ? `${hours}h${rest}m` : `${hours}h`;
}

/** "now", "5m", "3h", "2d", or a short date beyond a week. */
export function formatRelativeTime(timestamp: unknown, now: Date = new Date()): string {
  if (typeof timestamp !== 'string' || timestamp === '') return '';
  const at = Date.parse(timestamp);
  if (Number.isNaN(at)) return '';
  const minutes = Math.floor((now.getTime() - at) / 60_000);
  if (minutes < 1) return 'now';
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d`;
  return new Date(at).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

const MODEL_FAMILIES: Array<[string, string]> = [
  ['opus', 'opus'],
  ['sonnet', 'sonnet'],
  ['haiku', 'haiku'],
  ['gpt-4', 'gpt-4'],
  ['gpt-3', 'gpt-3.5'],
  ['gemini', 'gemini'],
  ['codex', 'codex'],
];

/** A model's family for a chip ("claude-opus-4" → "opus"). */
export function shortModelName(model: string): string {
  const family = MODEL_FAMILIES.find(([needle]) => model.includes(needle));
  if (family) return family[1];
  const last = model.split('/').pop() ?? '';
  const head = last.split('-')[0] ?? '';
  return head !== '' ? head : model;
}

export function streakDays(user: PresenceRecord): number {
  return metaNumber(metadataOf(user), 'streak_days');
}

export function metadataModel(user: PresenceRecord): string {
  return metaText(metadataOf(user), 'model');
}

/** Whether a row has anything for its chip line. */
export function hasDetailChips(user: PresenceRecord): boolean {
  const meta = metadataOf(user);
  return metaList(meta, 'tech_stack').length > 0 || metaText(meta, 'model') !== '' || streakDays(user) >= 3;
}
