// Icebreakers for a conversation: starters for an empty thread, the shared-context line and the peer
// status line of the conversation header.
import type { PresenceRecord } from '../api/records';
import { ageMs, branchOf, metadataOf, metaList, sessionMinutes, sharedEntries, techStack } from './metadata';
import { branchTopic, inferMood } from './moods';

export type StarterType = 'curiosity' | 'help' | 'social' | 'context';

export interface Starter {
  text: string;
  reason: string;
  type: StarterType;
}

const DAY_MS = 86_400_000;
const GENERIC_ONE_LINERS = new Set(['Quarning', 'Online via Kinlet']);
const ONE_LINER_CUT = 40;

/** At most three ways to open a conversation with `them`, one of each kind, most specific first. */
export function conversationStarters(me: PresenceRecord | null, them: PresenceRecord | null, now: Date = new Date()): Starter[] {
  if (!them) return [];
  const candidates: Starter[] = [];
  const theirMood = inferMood(them, now);
  const myMood = me ? inferMood(me, now) : null;

  switch (theirMood?.state) {
    case 'shipping':
      candidates.push({ text: 'What are you shipping?', reason: "They're actively deploying", type: 'curiosity' });
      break;
    case 'debugging':
      candidates.push({ text: 'What are you debugging? Maybe I can help', reason: "They're working through an issue", type: 'help' });
      break;
    case 'deep-focus':
      candidates.push({
        text: `${Math.floor(sessionMinutes(them) / 60)}h deep session - what are you building?`,
        reason: "They're in a long focused session",
        type: 'curiosity',
      });
      break;
    case 'late-night':
      candidates.push({ text: "Late night session - what's keeping you up?", reason: "They're coding after midnight", type: 'social' });
      break;
    default:
      break;
  }
  if (me) {
    const tech = sharedEntries(techStack(me), techStack(them));
    if (tech.length >= 2) {
      candidates.push({ text: `How's your ${tech[0]} setup? I'm using it too`, reason: `You both use ${tech.join(' + ')}`, type: 'context' });
    }
    if (me.project && them.project && me.project === them.project) {
      candidates.push({ text: `What part of ${me.project} are you working on?`, reason: "You're both on the same project", type: 'context' });
    }
    const myBranch = branchOf(me);
    const theirBranch = branchOf(them);
    const topic = myBranch && theirBranch ? branchTopic(myBranch) : null;
    if (topic && topic === branchTopic(theirBranch)) {
      candidates.push({ text: `Are you working on ${topic} too?`, reason: 'Similar branch names', type: 'context' });
    }
    if (myMood?.state === 'stuck' && theirMood?.state === 'shipping') {
      candidates.push({ text: "I'm stuck on something - got a sec?", reason: "You might be stuck, they're in the flow", type: 'help' });
    }
  }
  const age = ageMs(them.firstSeen, now.getTime());
  if (age !== null && age < 2 * DAY_MS) {
    candidates.push({ text: 'Welcome to /quarn! What are you building?', reason: "They're new here", type: 'social' });
  }
  const oneLiner = them.oneLiner;
  if (oneLiner && !GENERIC_ONE_LINERS.has(oneLiner)) {
    const cut = oneLiner.length > ONE_LINER_CUT ? `${oneLiner.slice(0, ONE_LINER_CUT)}...` : oneLiner;
    candidates.push({ text: `Tell me about "${cut}"`, reason: "Based on what they're working on", type: 'curiosity' });
  }

  const seen = new Set<StarterType>();
  return candidates.filter((s) => !seen.has(s.type) && seen.add(s.type)).slice(0, 3);
}

/** "Both working on: …" for what two people share, or null when they share nothing. */
export function sharedContext(me: PresenceRecord | null, them: PresenceRecord | null): string | null {
  if (!me || !them) return null;
  const items: string[] = [];
  if (me.project && them.project && me.project === them.project) items.push(me.project);
  items.push(...sharedEntries(techStack(me), techStack(them)).slice(0, 2));
  const topics = (u: PresenceRecord) => metaList(metadataOf(u), 'recent_topics');
  items.push(...sharedEntries(topics(me), topics(them)).slice(0, 2));
  const unique = [...new Set(items)];
  return unique.length > 0 ? `Both working on: ${unique.join(', ')}` : null;
}

export interface PeerStatus {
  status: string | null;
  emoji: string | null;
}

/** The conversation header's line about the peer: mood, tools and session length. */
export function peerStatus(them: PresenceRecord | null, now: Date = new Date()): PeerStatus {
  if (!them) return { status: null, emoji: null };
  const mood = inferMood(them, now);
  const parts: string[] = [];
  if (mood) parts.push(mood.label);
  const tech = techStack(them).slice(0, 2);
  if (tech.length > 0) parts.push(tech.join(' + '));
  const minutes = sessionMinutes(them);
  if (minutes >= 60) parts.push(`${Math.floor(minutes / 60)}h session`);
  else if (minutes >= 1) parts.push(`${Math.floor(minutes)}m session`);
  const status = parts.length > 0 ? parts.join(' · ') : them.oneLiner || null;
  return { status, emoji: mood?.emoji ?? null };
}
