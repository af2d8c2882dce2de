// Mood inference: the eight moods and how a person's published facts map to one of them.
import type { PresenceRecord } from '../api/records';
import { branchOf, metadataOf, metaText, sessionMinutes } from './metadata';

export type MoodKey =
  | 'shipping'
  | 'deep-focus'
  | 'debugging'
  | 'exploring'
  | 'stuck'
  | 'pairing'
  | 'late-night'
  | 'quarning';

export interface Mood {
  key: MoodKey;
  emoji: string;
  label: string;
  description: string;
}

export const MOOD_TABLE: readonly Mood[] = [
  { key: 'shipping', emoji: '🔥', label: 'shipping', description: 'Active commits, deploying code' },
  { key: 'deep-focus', emoji: '🧠', label: 'deep focus', description: 'Long session, minimal messaging' },
  { key: 'debugging', emoji: '🐛', label: 'debugging', description: 'Working through errors or on fix branch' },
  { key: 'exploring', emoji: '🔍', label: 'exploring', description: 'Browsing codebase, many file switches' },
  { key: 'stuck', emoji: '🤔', label: 'might be stuck', description: 'Same area for a while, no commits' },
  { key: 'pairing', emoji: '👥', label: 'pairing', description: 'Active messaging with someone' },
  { key: 'late-night', emoji: '🌙', label: 'late night', description: 'Coding after midnight' },
  { key: 'quarning', emoji: '🎵', label: 'quarning', description: 'Active and building' },
];

export interface MoodResult {
  state: MoodKey;
  emoji: string;
  label: string;
  confidence: number;
  reason: string;
}

export function moodEntry(key: MoodKey): Mood {
  const entry = MOOD_TABLE.find((m) => m.key === key);
  if (!entry) throw new Error(`unknown mood ${key}`);
  return entry;
}

const TOPIC_WORDS = [
  'auth', 'user', 'api', 'database', 'test', 'config', 'payment', 'email', 'notification',
  'search', 'cache', 'session', 'login', 'signup', 'presence', 'message', 'chat',
];
// Longest first, so "feature/…" loses "feature" rather than "feat".
const BRANCH_PREFIXES = ['refactor', 'feature', 'hotfix', 'chore', 'docs', 'feat', 'fix', 'bug'];
const SHIPPING_BRANCHES = new Set(['main', 'master', 'production', 'prod']);
const SHIPPING_PHASES = new Set(['shipping', 'deploying']);
const EXPLORING_PHASES = new Set(['exploring', 'reading', 'reviewing']);
const DEBUG_BRANCH = /^(fix|debug|bug|hotfix)[-_/]/;

/** The word a branch name is about: a known topic word if one occurs, else its first real word. */
export function branchTopic(branch: string): string | null {
  let rest = branch;
  const lower = branch.toLowerCase();
  const prefix = BRANCH_PREFIXES.find((p) => lower.startsWith(p));
  if (prefix) {
    rest = branch.slice(prefix.length);
    if (/^[-_/]/.test(rest)) rest = rest.slice(1);
  }
  const pieces = rest
    .replace(/[-_/]/g, '-')
    .toLowerCase()
    .split('-')
    .filter((piece) => piece.length > 2);
  return pieces.find((piece) => TOPIC_WORDS.includes(piece)) ?? pieces[0] ?? null;
}

interface Candidate {
  state: MoodKey;
  confidence: number;
  reason: string;
}

function result({ state, confidence, reason }: Candidate): MoodResult {
  const { emoji, label } = moodEntry(state);
  return { state, emoji, label, confidence, reason };
}

// Records are never changed once built (each poll builds new ones), and one roster pass asks for the
// same person's mood several times (connections, score, row): remember it per record and hour.
const remembered = new WeakMap<PresenceRecord, { hour: number; mood: MoodResult | null }>();

/**
 * The mood a person seems to be in. A declared mood that names a label wins outright; otherwise the
 * strongest signal from branch, phase, session length and the viewer's clock, the earliest on a tie.
 */
export function inferMood(user: PresenceRecord, now: Date = new Date()): MoodResult | null {
  const hour = now.getHours();
  const known = remembered.get(user);
  if (known && known.hour === hour) return known.mood;
  const mood = moodFromFacts(user, hour);
  remembered.set(user, { hour, mood });
  return mood;
}

function moodFromFacts(user: PresenceRecord, hour: number): MoodResult | null {
  if (user.mood && !user.moodInferred) {
    const declared = MOOD_TABLE.find((m) => m.label === user.mood);
    if (declared) return result({ state: declared.key, confidence: 1, reason: `Says they're ${declared.label}` });
  }
  const meta = metadataOf(user);
  const branch = branchOf(user).toLowerCase();
  const phase = metaText(meta, 'phase').toLowerCase();
  const minutes = sessionMinutes(user);
  const candidates: Candidate[] = [];

  if (SHIPPING_PHASES.has(phase) || user.mood === 'shipping') {
    candidates.push({ state: 'shipping', confidence: 0.9, reason: 'deploying to production' });
  } else if (SHIPPING_BRANCHES.has(branch)) {
    candidates.push({ state: 'shipping', confidence: 0.75, reason: `on ${branch}` });
  }
  if (DEBUG_BRANCH.test(branch)) {
    candidates.push({ state: 'debugging', confidence: 0.85, reason: `on ${branch}` });
  } else if (phase === 'debugging') {
    candidates.push({ state: 'debugging', confidence: 0.8, reason: 'working through errors' });
  }
  if (minutes >= 120) {
    candidates.push({
      state: 'deep-focus',
      confidence: Math.min(0.9, 0.5 + (minutes - 120) / 600),
      reason: `${Math.floor(minutes / 60)}h session`,
    });
  }
  if (EXPLORING_PHASES.has(phase)) {
    candidates.push({ state: 'exploring', confidence: 0.7, reason: 'browsing codebase' });
  }
  if (hour >= 0 && hour <= 4 && user.status === 'active') {
    candidates.push({ state: 'late-night', confidence: 0.75, reason: 'burning midnight oil' });
  }
  if (phase === 'coding' && candidates.length === 0) {
    candidates.push({ state: 'quarning', confidence: 0.6, reason: 'actively building' });
  }

  let best: Candidate | undefined;
  for (const candidate of candidates) if (!best || candidate.confidence > best.confidence) best = candidate;
  return best ? result(best) : null;
}
