// A large network for the roster benchmark: the presence answer as the service would send it, so each
// update goes through the same mapping as a real poll (every record new, as the root hands them in).
import { toPresenceList, toThreadSummary, type PresenceRecord, type SessionRecord, type ThreadSummary } from '../../api/records';

const LANGUAGES = ['TypeScript', 'Go', 'Rust', 'Python', 'Swift', 'Kotlin', 'C++', 'Elixir', 'Ruby', 'SQL'];
const BRANCHES = ['main', 'feat/search-ui', 'fix/login-loop', 'refactor/storage', 'feature/auth-flow', 'hotfix/cache', 'chore/deps'];
const PHASES = ['coding', 'debugging', 'exploring', 'shipping', 'reviewing'];
const MODELS = ['claude-opus-4', 'claude-sonnet-4', 'gpt-4o'];

/** A deterministic pseudo-random sequence, so every run and both engines see the same network. */
export function sequence(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// Polls come every 6 s, so session lengths move one minute every ten updates.
const UPDATES_PER_MINUTE = 10;

function entry(i: number, tick: number) {
  // Each person's facts come from their own seed: they stay put between updates unless changed below.
  const random = sequence(i + 7);
  const pick = <T,>(list: T[]) => list[Math.floor(random() * list.length)]!;
  return {
    handle: `builder-${i}`,
    displayName: `Builder ${i}`,
    workingOn: `project-${i % 97} on ${pick(BRANCHES)}`,
    project: `project-${i % 97}`,
    sources: ['kinlet'],
    firstSeen: new Date(Date.now() - (i % 50) * 86_400_000).toISOString(),
    isLive: i % 41 === 0,
    roomId: i % 41 === 0 ? `room-${i}` : undefined,
    ago: `${(i % 59) + 1}m ago`,
    clientMetadata: {
      branch: pick(BRANCHES),
      phase: pick(PHASES),
      model: pick(MODELS),
      session_minutes: (i * 7 + Math.floor(tick / UPDATES_PER_MINUTE)) % 400,
      tech_stack: [pick(LANGUAGES), pick(LANGUAGES)],
      streak_days: i % 9,
      recent_topics: ['auth', 'cache'],
    },
  };
}

/** Who comes or goes at update `tick`: about 1 in 50. */
function movingAt(users: number, tick: number): Set<number> {
  const random = sequence(tick + 1);
  return new Set(Array.from({ length: Math.ceil(users / 50) }, () => Math.floor(random() * users)));
}

function isOnline(i: number, tick: number, moving: Set<number>): boolean {
  return (i % 2 === 0) !== (moving.has(i) && tick % 2 === 1);
}

function ownEntry(tick: number) {
  return { ...entry(-1, tick), handle: 'me' };
}

/** The presence answer at update `tick`: half the users active, about 1 in 50 coming or going each update. */
export function presenceAnswerAt(users: number, tick: number): Record<string, unknown> {
  const moving = movingAt(users, tick);
  const active: unknown[] = [ownEntry(tick)];
  const away: unknown[] = [];
  for (let i = 0; i < users; i += 1) (isOnline(i, tick, moving) ? active : away).push(entry(i, tick));
  const sessions = Array.from({ length: 100 }, (_, i) => ({ handle: `s-${i}`, parent: `builder-${i * 10}`, turnCount: i, model: 'claude-opus-4', guestEnabled: i % 2 === 0 }));
  return { active, away, sessions, version: `v${tick}` };
}

export function presenceAt(users: number, tick: number): { users: PresenceRecord[]; sessions: SessionRecord[] } {
  return toPresenceList(presenceAnswerAt(users, tick));
}

/**
 * The versioned service's answer for update `tick` to a reader at `tick - 1`: only the people who came
 * or went (each with a fresh publish), the rest as the reader has them.
 */
export function presenceDeltaAt(users: number, tick: number): Record<string, unknown> {
  const moving = movingAt(users, tick);
  const changed = new Set([...moving, ...movingAt(users, tick - 1)]);
  const active: unknown[] = [];
  const away: unknown[] = [];
  for (const i of [...changed].sort((a, b) => a - b)) (isOnline(i, tick, moving) ? active : away).push(entry(i, tick));
  return { full: false, version: `v${tick}`, since: `v${tick - 1}`, active, away, left: [], sessions: [], sessionsLeft: [] };
}

export function threadsAt(count: number, tick: number): ThreadSummary[] {
  return Array.from({ length: count }, (_, i) =>
    toThreadSummary({
      with: i % 2 === 0 ? `builder-${i * 3}` : `old-friend-${i}`,
      unread: (i + tick) % 7 === 0 ? 1 : 0,
      last_message: { from: i % 3 === 0 ? 'me' : `builder-${i * 3}`, body: `message ${i} at ${tick}`, created_at: new Date(Date.now() - i * 60_000).toISOString() },
    }),
  );
}
