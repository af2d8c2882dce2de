// The roster's derived lists, computed once per change of the inputs (never per row): who is online,
// away and an agent, in what order, which conversations go under Recent, and what the search keeps.
import { connectionScore, summariseConnections, type Connection } from '../../presence/connections';
import { inferMood, type MoodResult } from '../../presence/moods';
import { toPresenceRecord, type PresenceRecord, type SessionRecord, type ThreadSummary } from '../../api/records';
import { describeActivity } from './format';
import { isSynthetic } from './handles';

export const RICH_AT = 5;
export const SEARCH_AT = 8;
export const RECENT_CUT = 5;
const SCORE_MARGIN = 0.1;
// A connection this relevant marks the person's row.
const SERENDIPITY_AT = 0.6;
// Scores are sums of tenths; the margin test must not flip on floating-point dust.
const SCORE_EPSILON = 1e-9;

/** One person as the rows draw them, with everything a row needs worked out beforehand. */
export interface RosterEntry {
  user: PresenceRecord;
  mood: MoodResult | null;
  activity: string;
  thread: ThreadSummary | undefined;
  /** The connection text when this person is a serendipitous match. */
  serendipity: string | undefined;
  isAgent: boolean;
}

/** What an entry was built from. */
interface EntrySource {
  user: PresenceRecord;
  thread: ThreadSummary | undefined;
  serendipity: string | undefined;
  hour: number;
}

/**
 * Entries from the previous derivation by handle, with what they were built from. A record the
 * presence mirror kept is the same object, and its entry is reused at once; a new record with the same
 * facts (a whole list read again) reuses it too. A reused entry lets its row skip rendering.
 */
export type EntryCache = Map<string, EntrySource & { entry: RosterEntry }>;

export interface RosterInputs {
  handle: string;
  users: PresenceRecord[];
  sessions: SessionRecord[];
  threads: ThreadSummary[];
  pairedWith: string | null;
  agentHandles: ReadonlySet<string>;
  now: Date;
  /** Kept by the caller between derivations; entries are reused from it and it is refilled. */
  cache?: EntryCache;
}

export interface RosterLists {
  /** The presence list without synthetic accounts (the user's own entry included). */
  visible: PresenceRecord[];
  others: PresenceRecord[];
  rich: boolean;
  searchable: boolean;
  conversations: ThreadSummary[];
  threadsByPeer: Map<string, ThreadSummary>;
  unreadTotal: number;
  /** The strongest connection, for the banner (empty when there is none). */
  connections: Connection[];
  online: RosterEntry[];
  away: RosterEntry[];
  recent: ThreadSummary[];
  sessionsByOwner: Map<string, SessionRecord>;
  /** Sessions of people who are not in the presence list at all. */
  orphanSessions: SessionRecord[];
  /** The pairing partner: from the presence list, or offline (the pairing holds while they are away from it). */
  partner: RosterEntry | null;
  /** Whether the partner is in the presence list now. */
  partnerOnline: boolean;
  activeOthers: number;
  hasContent: boolean;
}

function lastAt(thread: ThreadSummary | undefined): string {
  const at = thread?.lastMessage?.created_at;
  return typeof at === 'string' ? at : '';
}

function unreadOf(thread: ThreadSummary | undefined): number {
  return thread && thread.unread > 0 ? thread.unread : 0;
}

// Records do not change once made: each one's facts are written out once.
const factsOfRecord = new WeakMap<PresenceRecord, string>();

/** Everything a row shows or infers from its record, as one text: equal texts draw equal rows. */
function recordFacts(u: PresenceRecord): string {
  let facts = factsOfRecord.get(u);
  if (facts === undefined) {
    facts = JSON.stringify([
      u.status, u.displayName, u.oneLiner, u.ago, u.mood, u.moodInferred, u.isLive, u.roomId, u.firstSeen, u.project, u.clientMetadata,
    ]);
    factsOfRecord.set(u, facts);
  }
  return facts;
}

function sameThread(a: ThreadSummary | undefined, b: ThreadSummary | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.unread !== b.unread) return false;
  const la = a.lastMessage;
  const lb = b.lastMessage;
  return la === lb || (!!la && !!lb && la.from === lb.from && la.body === lb.body && la.created_at === lb.created_at);
}

/** Whether an entry built from `kept` draws the same row as one built from the rest. */
function sameSource(kept: EntrySource, user: PresenceRecord, thread: ThreadSummary | undefined, serendipity: string | undefined, hour: number): boolean {
  return (
    kept.hour === hour &&
    kept.serendipity === serendipity &&
    sameThread(kept.thread, thread) &&
    (kept.user === user || recordFacts(kept.user) === recordFacts(user))
  );
}

// The user's own side of the score (their published metadata and nothing else), made once per record.
const ownSides = new WeakMap<PresenceRecord, PresenceRecord>();
// Scores by the peer's record, for the own side and the hour they were worked out for.
const scores = new WeakMap<PresenceRecord, { side: PresenceRecord; hour: number; score: number }>();

function ownSideOf(handle: string, own: PresenceRecord | undefined): PresenceRecord {
  const made = own && ownSides.get(own);
  if (made) return made;
  const side = toPresenceRecord({ handle, clientMetadata: own?.clientMetadata }, 'active');
  if (own) ownSides.set(own, side);
  return side;
}

function scoreOf(side: PresenceRecord, peer: PresenceRecord, now: Date, hour: number): number {
  const known = scores.get(peer);
  if (known && known.side === side && known.hour === hour) return known.score;
  const score = connectionScore(side, peer, now);
  scores.set(peer, { side, hour, score });
  return score;
}

export function deriveRoster(input: RosterInputs): RosterLists {
  const { handle, users, sessions, threads, pairedWith, agentHandles, now } = input;
  // Synthetic accounts never show, not even by name in the banner.
  const visible = users.filter((u) => !isSynthetic(u.handle));
  const others = visible.filter((u) => u.handle !== handle);
  const conversations = threads.filter((t) => !isSynthetic(t.with));
  const threadsByPeer = new Map(conversations.map((t) => [t.with, t]));
  const unreadTotal = conversations.reduce((sum, t) => sum + unreadOf(t), 0);

  const { strongest, marks: serendipity } = summariseConnections(handle, visible, now, SERENDIPITY_AT);
  const connections = strongest ? [strongest] : [];

  const build = (user: PresenceRecord): RosterEntry => ({
    user,
    mood: inferMood(user, now),
    activity: describeActivity(user, now),
    thread: threadsByPeer.get(user.handle),
    serendipity: serendipity.get(user.handle),
    isAgent: isAgent(user),
  });
  // Moods read the viewer's hour (late night), so an entry is only reused within the same hour.
  const hour = now.getHours();
  // This runs for every person on every change: the path for an unchanged person allocates nothing.
  const isAgent = (user: PresenceRecord) => agentHandles.size > 0 && agentHandles.has(user.handle.toLowerCase());
  // The cache is updated in place (only changed people are written); people who left are swept out
  // once they would make up a third of it.
  const cache = input.cache;
  const entry = (user: PresenceRecord): RosterEntry => {
    if (!cache) return build(user);
    const thread = threadsByPeer.get(user.handle);
    const match = serendipity.get(user.handle);
    const kept = cache.get(user.handle);
    // A reused entry keeps the record it was built from, so the next comparison is by identity again.
    if (kept !== undefined && kept.entry.isAgent === isAgent(user) && sameSource(kept, user, thread, match, hour)) return kept.entry;
    const made = build(user);
    cache.set(user.handle, { user, thread, serendipity: match, hour, entry: made });
    return made;
  };

  const ownSide = ownSideOf(handle, users.find((u) => u.handle === handle));
  const scored: { entry: RosterEntry; score: number }[] = [];
  for (const u of others) {
    if (u.status === 'active' && u.handle !== pairedWith) scored.push({ entry: entry(u), score: scoreOf(ownSide, u, now, hour) });
  }
  scored.sort((a, b) => {
    const ua = unreadOf(a.entry.thread);
    const ub = unreadOf(b.entry.thread);
    if ((ua > 0) !== (ub > 0)) return ua > 0 ? -1 : 1;
    if (ua > 0 && ub > 0) {
      const ta = lastAt(a.entry.thread);
      const tb = lastAt(b.entry.thread);
      if (ta !== tb) return ta > tb ? -1 : 1;
    }
    if (a.entry.user.isLive !== b.entry.user.isLive) return a.entry.user.isLive ? -1 : 1;
    const ma = a.entry.serendipity !== undefined;
    const mb = b.entry.serendipity !== undefined;
    if (ma !== mb) return ma ? -1 : 1;
    if (Math.abs(a.score - b.score) > SCORE_MARGIN + SCORE_EPSILON) return b.score - a.score;
    const ha = a.entry.user.handle;
    const hb = b.entry.user.handle;
    return ha < hb ? -1 : ha > hb ? 1 : 0;
  });
  const online = scored.map((s) => s.entry);
  const away = others.filter((u) => u.status === 'away' && u.handle !== pairedWith).map(entry);

  const otherHandles = new Set(others.map((u) => u.handle));
  const recent = conversations
    .filter((t) => !otherHandles.has(t.with) && t.with !== pairedWith)
    .sort((a, b) => {
      const ua = unreadOf(a) > 0;
      const ub = unreadOf(b) > 0;
      if (ua !== ub) return ua ? -1 : 1;
      const ta = lastAt(a);
      const tb = lastAt(b);
      return ta === tb ? 0 : ta > tb ? -1 : 1;
    });

  const visibleSessions = sessions.filter((s) => s.parent !== handle && !isSynthetic(s.parent));
  const sessionsByOwner = new Map(visibleSessions.map((s) => [s.parent, s]));
  const everyone = new Set(users.map((u) => u.handle));
  const orphanSessions = visibleSessions.filter((s) => !everyone.has(s.parent));

  const partnerUser = pairedWith ? users.find((u) => u.handle === pairedWith) : undefined;
  // A partner who quit is still the partner: the card stays, so the pairing can be seen and ended.
  const partner = partnerUser ? entry(partnerUser) : pairedWith ? { ...build(toPresenceRecord({ handle: pairedWith }, 'away')), activity: 'Offline' } : null;
  if (cache && cache.size > 1.5 * others.length + 64) {
    for (const key of cache.keys()) if (!otherHandles.has(key)) cache.delete(key);
  }
  return {
    visible,
    others,
    rich: others.length >= RICH_AT,
    searchable: others.length >= SEARCH_AT,
    conversations,
    threadsByPeer,
    unreadTotal,
    connections,
    online,
    away,
    recent,
    sessionsByOwner,
    orphanSessions,
    partner,
    partnerOnline: partnerUser !== undefined,
    activeOthers: others.filter((u) => u.status === 'active').length,
    hasContent: others.length > 0 || visibleSessions.length > 0 || recent.length > 0 || pairedWith !== null,
  };
}

export interface FilteredRoster {
  query: string;
  onlineHumans: RosterEntry[];
  awayHumans: RosterEntry[];
  agents: RosterEntry[];
  recent: ThreadSummary[];
  sectionCount: number;
  nothingMatches: boolean;
}

/** The trimmed, lower-cased search text. */
export function searchQuery(text: string): string {
  return text.trim().toLowerCase();
}

export function matchesQuery(user: PresenceRecord, query: string): boolean {
  if (user.handle.toLowerCase().includes(query) || user.displayName.toLowerCase().includes(query)) return true;
  const tech = user.clientMetadata?.tech_stack;
  return Array.isArray(tech) && tech.some((t) => typeof t === 'string' && t.toLowerCase().includes(query));
}

/** The lists after the search field (when shown) and split into sections. */
export function filterRoster(lists: RosterLists, searchText: string): FilteredRoster {
  const query = lists.searchable ? searchQuery(searchText) : '';
  const keep = (e: RosterEntry) => query === '' || matchesQuery(e.user, query);
  const online = lists.online.filter(keep);
  const away = lists.away.filter(keep);
  const recent = query === '' ? lists.recent : lists.recent.filter((t) => t.with.toLowerCase().includes(query));
  const onlineHumans = online.filter((e) => !e.isAgent);
  const awayHumans = away.filter((e) => !e.isAgent);
  const agents = [...online.filter((e) => e.isAgent), ...away.filter((e) => e.isAgent)];
  const sectionCount = [onlineHumans, awayHumans, agents, recent].filter((l) => l.length > 0).length;
  return {
    query,
    onlineHumans,
    awayHumans,
    agents,
    recent,
    sectionCount,
    nothingMatches: query !== '' && online.length === 0 && away.length === 0 && recent.length === 0,
  };
}

/** Who Enter opens from the search field: the first online human, else the first agent. */
export function firstMatch(filtered: FilteredRoster): string | null {
  return filtered.onlineHumans[0]?.user.handle ?? filtered.agents[0]?.user.handle ?? null;
}
