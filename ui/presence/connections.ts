// What the user has in common with the people on the roster: connections for the banner and the
// serendipity marks, and the score that orders the online list.
import type { PresenceRecord } from '../api/records';
import { branchOf, sharedEntries, techStack } from './metadata';
import { branchTopic, inferMood, type MoodKey } from './moods';

export type ConnectionType = 'same_project' | 'tech_overlap' | 'same_topic' | 'complementary' | 'same_state';

export interface Connection {
  type: ConnectionType;
  emoji: string;
  withHandle: string;
  text: string;
  relevance: number;
}

const SHARED_STATES: ReadonlySet<MoodKey> = new Set(['deep-focus', 'debugging', 'late-night']);

function topicOf(user: PresenceRecord): string | null {
  const branch = branchOf(user);
  return branch ? (branchTopic(branch)?.toLowerCase() ?? null) : null;
}

interface MyFacts {
  me: PresenceRecord;
  mood: ReturnType<typeof inferMood>;
  topic: string | null;
  tech: string[];
}

function connectionsWith(mine: MyFacts, peer: PresenceRecord, now: Date): Connection[] {
  const { me, mood: myMood, topic: myTopic, tech: myTech } = mine;
  const found: Connection[] = [];
  const at = `@${peer.handle}`;
  const add = (type: ConnectionType, emoji: string, text: string, relevance: number) =>
    found.push({ type, emoji, withHandle: peer.handle, text, relevance });

  if (me.project && peer.project && me.project === peer.project) {
    add('same_project', '✨', `You and ${at} are both working on ${me.project}`, 0.9);
  }
  const tech = sharedEntries(myTech, techStack(peer));
  if (tech.length >= 2) {
    add('tech_overlap', '🔗', `You and ${at} are both using ${tech.join(', ')}`, 0.6 + 0.1 * tech.length);
  }
  const peerTopic = topicOf(peer);
  if (myTopic && peerTopic && myTopic === peerTopic) {
    add('same_topic', '🎯', `You and ${at} are both working on ${myTopic}`, 0.8);
  }
  const peerMood = inferMood(peer, now);
  if (myMood?.state === 'stuck' && peerMood?.state === 'shipping') {
    add('complementary', '💡', `${at} is shipping — they might be able to help`, 0.7);
  }
  if (myMood && peerMood && myMood.state === peerMood.state && SHARED_STATES.has(myMood.state)) {
    add('same_state', '💫', `You and ${at} are both in ${myMood.label} mode`, 0.55);
  }
  return found;
}

// Records do not change once made: what two of them have in common is worked out once per hour (moods
// read the viewer's clock), so a roster of thousands redoes only the people whose records are new.
const withPeer = new WeakMap<PresenceRecord, { me: PresenceRecord; hour: number; found: Connection[] }>();

/** Calls `visit` with each active peer's connections to the user, in list order. */
function eachPeer(myHandle: string, users: PresenceRecord[], now: Date, visit: (found: Connection[]) => void): void {
  const me = users.find((u) => u.handle === myHandle);
  if (!me) return;
  const hour = now.getHours();
  let mine: MyFacts | null = null;
  for (const peer of users) {
    if (peer.handle === myHandle || peer.status !== 'active') continue;
    const known = withPeer.get(peer);
    if (known && known.me === me && known.hour === hour) {
      visit(known.found);
      continue;
    }
    mine ??= { me, mood: inferMood(me, now), topic: topicOf(me), tech: techStack(me) };
    const fresh = connectionsWith(mine, peer, now);
    withPeer.set(peer, { me, hour, found: fresh });
    visit(fresh);
  }
}

/** Every connection between the user and each active peer, most relevant first (stable on ties). */
export function findConnections(myHandle: string, users: PresenceRecord[], now: Date = new Date()): Connection[] {
  const found: Connection[] = [];
  eachPeer(myHandle, users, now, (peer) => found.push(...peer));
  // Array.prototype.sort is stable, so equal relevance keeps collection order.
  return found.sort((a, b) => b.relevance - a.relevance);
}

export interface ConnectionSummary {
  /** The most relevant connection (the first in list order among equals), or null. */
  strongest: Connection | null;
  /** Per peer, the text of their least relevant connection at `atLeast` or above. */
  marks: Map<string, string>;
}

/**
 * What the roster needs of the connections, in one pass and without sorting them all: the same
 * strongest connection and the same marks as reading `findConnections` in order would give.
 */
export function summariseConnections(myHandle: string, users: PresenceRecord[], now: Date, atLeast: number): ConnectionSummary {
  let strongest: Connection | null = null;
  const marks = new Map<string, string>();
  eachPeer(myHandle, users, now, (found) => {
    let mark: Connection | null = null;
    for (const c of found) {
      if (strongest === null || c.relevance > strongest.relevance) strongest = c;
      // In relevance order the least relevant comes last and is the one kept; among equals, the later.
      if (c.relevance >= atLeast && (mark === null || c.relevance <= mark.relevance)) mark = c;
    }
    if (mark) marks.set(mark.withHandle, mark.text);
  });
  return { strongest, marks };
}

/** How much a has in common with b, from 0 to 1. */
export function connectionScore(a: PresenceRecord, b: PresenceRecord, now: Date = new Date()): number {
  let score = 0;
  if (a.project && b.project && a.project === b.project) score += 0.3;
  score += 0.1 * sharedEntries(techStack(a), techStack(b)).length;
  if (sharedEntries(a.sources, b.sources).length > 0) score += 0.1;
  const moodA = inferMood(a, now);
  const moodB = inferMood(b, now);
  if (moodA && moodB) {
    if (moodA.state === 'stuck' && moodB.state === 'shipping') score += 0.2;
    if (moodA.state === moodB.state) score += 0.1;
  }
  return Math.min(1, score);
}
