// The presence list as this app last saw it, kept up to date from the service's answers: a whole list
// replaces it, a delta changes only the entries it names. Entries that did not change keep their
// record objects, so everything derived from a record can be kept by the record's identity; and when
// nothing changed at all, the lists themselves stay the same objects.
import type { PresenceAnswer, PresenceRecord, SessionRecord } from './records';

export interface PresenceView {
  users: PresenceRecord[];
  sessions: SessionRecord[];
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** The service's wording for how long ago someone was last seen. */
export function agoText(ageMs: number): string {
  if (ageMs < MINUTE) return 'just now';
  if (ageMs < HOUR) return `${Math.floor(ageMs / MINUTE)}m ago`;
  if (ageMs < DAY) return `${Math.floor(ageMs / HOUR)}h ago`;
  return `${Math.floor(ageMs / DAY)}d ago`;
}

// Records do not change once made, so each one's time is read once.
const seenAt = new WeakMap<PresenceRecord, number>();

function lastSeenMs(user: PresenceRecord): number {
  let at = seenAt.get(user);
  if (at === undefined) {
    const parsed = user.lastSeen === null ? Number.NaN : Date.parse(user.lastSeen);
    at = Number.isFinite(parsed) ? parsed : 0;
    seenAt.set(user, at);
  }
  return at;
}

/** The service's order: active before away, newest first, then by handle. */
function listedBefore(a: PresenceRecord, b: PresenceRecord): number {
  if (a.status !== b.status) return a.status === 'active' ? -1 : 1;
  const at = lastSeenMs(b) - lastSeenMs(a);
  if (at !== 0) return at;
  return a.handle < b.handle ? -1 : a.handle > b.handle ? 1 : 0;
}

/** `sorted` and `more` (both in list order) as one list in that order. */
function merge(sorted: PresenceRecord[], more: PresenceRecord[]): PresenceRecord[] {
  if (more.length === 0) return sorted;
  const out: PresenceRecord[] = [];
  let i = 0;
  let j = 0;
  while (i < sorted.length || j < more.length) {
    if (j >= more.length || (i < sorted.length && listedBefore(sorted[i]!, more[j]!) <= 0)) out.push(sorted[i++]!);
    else out.push(more[j++]!);
  }
  return out;
}

export class PresenceMirror {
  private view: PresenceView = { users: [], sessions: [] };
  private current: string | null = null;

  /** The version to ask for changes since; null until a versioned answer came (the next read is whole). */
  get version(): string | null {
    return this.current;
  }

  get lists(): PresenceView {
    return this.view;
  }

  /** A failed read: the next one asks for the whole list, in case the version was what failed. */
  forgetVersion(): void {
    this.current = null;
  }

  /**
   * Takes one answer and answers the lists after it. `now` refreshes the "ago" texts of away entries
   * kept from earlier answers (the service writes them as of its answer).
   */
  apply(answer: PresenceAnswer, now: number = Date.now()): PresenceView {
    this.current = answer.version ?? null;
    const users = answer.delta ? this.applyUsers(answer.users, answer.delta.left) : answer.users;
    const sessions = answer.delta ? this.applySessions(answer.sessions, answer.delta.sessionsLeft) : answer.sessions;
    const aged = this.withFreshAgo(users, answer.delta ? new Set(answer.users) : null, now);
    if (aged !== this.view.users || sessions !== this.view.sessions) this.view = { users: aged, sessions };
    return this.view;
  }

  private applyUsers(changed: PresenceRecord[], left: string[]): PresenceRecord[] {
    if (changed.length === 0 && left.length === 0) return this.view.users;
    const replaced = new Set([...left, ...changed.map((u) => u.handle)]);
    const kept = this.view.users.filter((u) => !replaced.has(u.handle));
    return merge(kept, [...changed].sort(listedBefore));
  }

  private applySessions(changed: SessionRecord[], left: string[]): SessionRecord[] {
    if (changed.length === 0 && left.length === 0) return this.view.sessions;
    const replaced = new Set([...left, ...changed.map((s) => s.handle)]);
    return [...this.view.sessions.filter((s) => !replaced.has(s.handle)), ...changed];
  }

  /** Away entries kept from earlier answers get today's "ago"; a record is new only when its text moved. */
  private withFreshAgo(users: PresenceRecord[], fresh: Set<PresenceRecord> | null, now: number): PresenceRecord[] {
    if (fresh === null) return users;
    let out: PresenceRecord[] | null = null;
    users.forEach((user, i) => {
      if (user.status !== 'away' || fresh.has(user) || user.lastSeen === null) return;
      const ago = agoText(Math.max(0, now - lastSeenMs(user)));
      if (ago === user.ago) return;
      out ??= users.slice();
      out[i] = { ...user, ago };
    });
    return out ?? users;
  }
}
