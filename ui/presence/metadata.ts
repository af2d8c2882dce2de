// Reading the open `clientMetadata` record that every client publishes. Other clients may send anything
// there, so each reader answers a safe value: missing texts read as empty, lists as empty, numbers as 0.
import type { PresenceRecord } from '../api/records';

export type Metadata = Record<string, unknown>;

export function metadataOf(user: PresenceRecord): Metadata {
  return user.clientMetadata ?? {};
}

export function metaText(meta: Metadata, key: string): string {
  const value = meta[key];
  return typeof value === 'string' ? value : '';
}

/** The text entries of a list field; a value that is not a list reads as empty. */
export function metaList(meta: Metadata, key: string): string[] {
  const value = meta[key];
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

export function metaNumber(meta: Metadata, key: string): number {
  const value = meta[key];
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function sessionMinutes(user: PresenceRecord): number {
  return metaNumber(metadataOf(user), 'session_minutes');
}

export function techStack(user: PresenceRecord): string[] {
  return metaList(metadataOf(user), 'tech_stack');
}

export function branchOf(user: PresenceRecord): string {
  return metaText(metadataOf(user), 'branch');
}

/** Entries of `mine` that also occur in `theirs`, in my order. */
export function sharedEntries(mine: string[], theirs: string[]): string[] {
  const other = new Set(theirs);
  return mine.filter((entry) => other.has(entry));
}

/** Milliseconds since a date-time text, or null when there is none or it does not parse. */
export function ageMs(timestamp: string | null, nowMs: number): number | null {
  if (!timestamp) return null;
  const at = Date.parse(timestamp);
  return Number.isNaN(at) ? null : nowMs - at;
}
