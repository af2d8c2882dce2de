// The user interface's records built from the service's answers, and the mappings that build them.
// The service may leave any field out or send it empty; the mappings apply the defaults below whenever a
// value is "missing": absent, null, false, zero, empty text or an empty list.

export interface PresenceRecord {
  handle: string;
  oneLiner: string;
  status: 'active' | 'away';
  ago?: string;
  sources: string[];
  mood?: string;
  moodInferred: boolean;
  isLive: boolean;
  roomId: string | null;
  project: string | null;
  model: string | null;
  firstSeen: string | null;
  lastSeen: string | null;
  displayName: string;
  clientMetadata: Record<string, unknown> | null;
  tokenActivity: Record<string, unknown> | null;
}

export interface SessionRecord {
  handle: string;
  parent: string;
  type: 'session';
  status: 'active';
  project?: string;
  model?: string;
  summary?: string;
  turnCount: number;
  updatedAt: unknown;
  guestEnabled: boolean;
  badge: string;
  displayName: string;
}

export interface ThreadSummary {
  with: string;
  unread: number;
  lastMessage?: { from: unknown; body: unknown; created_at: unknown };
}

/** Someone the service suggests talking to, and why. */
export interface Suggestion {
  handle: string;
  online: boolean;
  reasons: string[];
}

export type ChatMessageStatus = 'sent' | 'read' | 'pending' | 'failed';

export interface ChatMessage {
  id: string;
  from: string;
  to: string;
  content: string;
  timestamp: string;
  status: ChatMessageStatus;
}

/**
 * One read of a conversation. A failed read is not an empty conversation: whoever shows the messages
 * keeps what it has instead of replacing it with nothing.
 */
export type ThreadRead = { ok: true; messages: ChatMessage[] } | { ok: false };

export type JsonObject = Record<string, unknown>;

export function isMissing(value: unknown): boolean {
  if (value === undefined || value === null || value === false || value === 0 || value === '') return true;
  if (Array.isArray(value)) return value.length === 0;
  return false;
}

export function asObject(value: unknown): JsonObject | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as JsonObject) : null;
}

function text(value: unknown): string | null {
  if (isMissing(value)) return null;
  return typeof value === 'string' ? value : String(value);
}

function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function objectOrNone(value: unknown): JsonObject | null {
  const object = asObject(value);
  return object && Object.keys(object).length > 0 ? object : null;
}

export function toPresenceRecord(entry: unknown, status: 'active' | 'away'): PresenceRecord {
  const e = asObject(entry) ?? {};
  const handle = text(e.handle) ?? '';
  const active = status === 'active';
  const record: PresenceRecord = {
    handle,
    oneLiner: text(e.workingOn) ?? (active ? 'Quarning' : ''),
    status,
    sources: textList(e.sources),
    moodInferred: e.mood_inferred === true,
    isLive: active && e.isLive === true,
    roomId: active ? text(e.roomId) : null,
    project: text(e.project),
    model: text(e.model),
    firstSeen: text(e.firstSeen),
    lastSeen: text(e.lastSeen),
    displayName: text(e.displayName) ?? handle,
    clientMetadata: objectOrNone(e.clientMetadata),
    tokenActivity: active ? objectOrNone(e.tokenActivity) : null,
  };
  const ago = text(e.ago);
  if (ago !== null) record.ago = ago;
  const mood = text(e.mood);
  if (mood !== null) record.mood = mood;
  return record;
}

export function toSessionRecord(entry: unknown): SessionRecord {
  const e = asObject(entry) ?? {};
  const handle = text(e.handle) ?? '';
  const record: SessionRecord = {
    handle,
    parent: text(e.parent) ?? '',
    type: 'session',
    status: 'active',
    turnCount: count(e.turnCount),
    updatedAt: e.updatedAt,
    guestEnabled: e.guestEnabled === true,
    badge: text(e.badge) ?? '🧠',
    displayName: text(e.displayName) ?? handle,
  };
  for (const key of ['project', 'model', 'summary'] as const) {
    const value = text(e[key]);
    if (value !== null) record[key] = value;
  }
  return record;
}

export function toThreadSummary(entry: unknown): ThreadSummary {
  const e = asObject(entry) ?? {};
  const summary: ThreadSummary = { with: text(e.with) ?? '', unread: count(e.unread) };
  const last = asObject(e.last_message);
  if (last) summary.lastMessage = { from: last.from, body: last.body, created_at: last.created_at };
  return summary;
}

export function toChatMessage(entry: unknown): ChatMessage {
  const e = asObject(entry) ?? {};
  return {
    id: text(e.id) ?? '',
    from: text(e.from) ?? '',
    to: text(e.to) ?? '',
    content: text(e.body) ?? text(e.text) ?? '',
    timestamp: text(e.created_at) ?? text(e.createdAt) ?? '',
    status: e.read === true ? 'read' : 'sent',
  };
}

export function toSuggestion(entry: unknown): Suggestion {
  const e = asObject(entry) ?? {};
  return { handle: text(e.handle) ?? '', online: e.online === true, reasons: textList(e.reasons) };
}

/** What left the list since the version a delta answers from. */
export interface PresenceDelta {
  left: string[];
  sessionsLeft: string[];
}

/**
 * A presence answer: the whole list, or (with `delta`) only the entries and sessions that changed since
 * the version asked about. `version` names the state it brings the reader to; a service that does not
 * version its list sends none.
 */
export interface PresenceAnswer {
  users: PresenceRecord[];
  sessions: SessionRecord[];
  version?: string;
  delta?: PresenceDelta;
}

export function toPresenceAnswer(answer: unknown): PresenceAnswer {
  const a = asObject(answer) ?? {};
  const mapped: PresenceAnswer = toPresenceList(a);
  const version = typeof a.version === 'string' && a.version !== '' ? a.version : null;
  if (version !== null) mapped.version = version;
  // Only an answer that says it is partial is one; anything else replaces the whole list.
  if (a.full === false && version !== null) mapped.delta = { left: textList(a.left), sessionsLeft: textList(a.sessionsLeft) };
  return mapped;
}

/** Users are the active entries in the order sent, then the away entries; sessions as sent. */
export function toPresenceList(answer: unknown): { users: PresenceRecord[]; sessions: SessionRecord[] } {
  const a = asObject(answer) ?? {};
  const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
  return {
    users: [
      ...list(a.active).map((e) => toPresenceRecord(e, 'active')),
      ...list(a.away).map((e) => toPresenceRecord(e, 'away')),
    ],
    sessions: list(a.sessions).map(toSessionRecord),
  };
}
