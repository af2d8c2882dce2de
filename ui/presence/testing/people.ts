// Presence records for tests, built through the same mapping the service answers go through.
import { toPresenceRecord, type PresenceRecord } from '../../api/records';

export interface PersonFields {
  status?: 'active' | 'away';
  workingOn?: string;
  project?: string;
  mood?: string;
  mood_inferred?: boolean;
  sources?: string[];
  firstSeen?: string;
  displayName?: string;
  isLive?: boolean;
  roomId?: string;
  ago?: string;
  meta?: Record<string, unknown>;
}

export function person(handle: string, fields: PersonFields = {}): PresenceRecord {
  const { status = 'active', meta, ...rest } = fields;
  return toPresenceRecord({ handle, ...rest, clientMetadata: meta }, status);
}

/** A local time of day (today) for the clock-dependent rules. */
export function at(hours: number, minutes = 0): Date {
  const d = new Date(2026, 5, 10);
  d.setHours(hours, minutes, 0, 0);
  return d;
}

export const NOON = at(12);
