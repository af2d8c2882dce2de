// Moments: short news about the roster since the last look ("@x is back", "@y started shipping"). The
// detector remembers what it saw at its last run and whom it already greeted as new; the app keeps one
// memory for its whole run, so a moment is told once however often the roster redraws.
import type { PresenceRecord } from '../api/records';
import { ageMs, sessionMinutes } from './metadata';
import { inferMood } from './moods';

export type MomentType = 'new_user' | 'came_back' | 'started_shipping' | 'deep_session';

export interface Moment {
  type: MomentType;
  emoji: string;
  text: string;
  priority: number;
}

export const MOMENT_GATE_MS = 30_000;
const NEW_USER_MS = 86_400_000;
const FLOW_MINUTES = 180;

export interface MomentMemory {
  snapshot: Map<string, PresenceRecord>;
  announcedNew: Set<string>;
  lastRun: number | null;
}

/** The memory of a detector that has never looked at the roster. */
export function newMomentMemory(): MomentMemory {
  return { snapshot: new Map(), announcedNew: new Set(), lastRun: null };
}

/** What changed since the last run at least 30 s ago, most important first; nothing inside the gate. */
export function detectMoments(state: MomentMemory, myHandle: string, users: PresenceRecord[], now: Date = new Date()): Moment[] {
  const nowMs = now.getTime();
  if (state.lastRun !== null && nowMs - state.lastRun < MOMENT_GATE_MS) return [];
  state.lastRun = nowMs;

  const previous = state.snapshot;
  const others = users.filter((u) => u.handle !== myHandle);
  const moments: Moment[] = [];
  const add = (type: MomentType, emoji: string, text: string, priority: number) => moments.push({ type, emoji, text, priority });

  for (const user of others) {
    if (user.status !== 'active') continue;
    const before = previous.get(user.handle);
    if (before && before.status === 'active') continue;
    const age = ageMs(user.firstSeen, nowMs);
    if (age !== null && age < NEW_USER_MS && !state.announcedNew.has(user.handle)) {
      state.announcedNew.add(user.handle);
      add('new_user', '👋', `@${user.handle} just joined /quarn`, 2);
    } else if (before) {
      add('came_back', '☕', `@${user.handle} is back`, 4);
    }
  }
  for (const user of others) {
    if (inferMood(user, now)?.state !== 'shipping') continue;
    const before = previous.get(user.handle);
    if (!before || inferMood(before, now)?.state !== 'shipping') add('started_shipping', '🚀', `@${user.handle} started shipping`, 3);
  }
  for (const user of others) {
    const before = previous.get(user.handle);
    if (sessionMinutes(user) >= FLOW_MINUTES && (before ? sessionMinutes(before) : 0) < FLOW_MINUTES) {
      add('deep_session', '🧠', `@${user.handle} has been in flow for 3+ hours`, 5);
    }
  }

  state.snapshot = new Map(users.map((u) => [u.handle, u]));
  return moments.sort((a, b) => a.priority - b.priority);
}
