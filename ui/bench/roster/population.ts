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

/** The presence list at update `tick`: half the users active, about 1 in 50 coming or going each update. */
export function presenceAt(users: number, tick: number): { users: PresenceRecord[]; sessions: SessionRecord[] } {
  const random = sequence(tick + 1);
  const moving = new Set(Array.from({ length: Math.ceil(users / 50) }, () => Math.floor(random() * users)));
  const active: unknown[] = [];
  const away: unknown[] = [];
  for (let i = 0; i < users; i += 1) {
    const online = (i % 2 === 0) !== (moving.has(i) && tick % 2 === 1);
    (online ? active : away).push(entry(i, tick));
  }
  active.unshift(entry(-1, tick));
  (active[0] as { handle: string }).handle = 'me';
  const sessions = Array.from({ length: 100 }, (_, i) => ({ handle: `s-${i}`, parent: `builder-${i * 10}`, turnCount: i, model: 'claude-opus-4', guestEnabled: i % 2 === 0 }));
  return toPresenceList({ active, away, sessions });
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
