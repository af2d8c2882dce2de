// The named events of the service's message stream that features subscribe to, and one reader per
// event kind. Every event's data goes through its reader first: a field of the wrong type counts as
// absent, and an event missing a field it cannot do without is dropped here, so no handler ever sees
// one.
import { asObject, type JsonObject } from './records';

/** A change of the user's pairing, as the service announces it. */
export type PairEvent =
  | { kind: 'request'; from: string; mode: string }
  | { kind: 'paired'; partner: string; from: string | null }
  | { kind: 'cancelled'; from: string }
  | { kind: 'declined'; from: string }
  | { kind: 'ended'; from: string | null };

export interface CallEvent {
  callId: string;
  from: string;
  video?: boolean;
  at?: string;
}

export type CallEndReason = 'hangup' | 'declined' | 'cancelled' | 'no_answer';

export interface CallEndedEvent {
  callId: string;
  from: string | null;
  /** Null when the service did not say why (or said something unknown). */
  reason: CallEndReason | null;
}

/** The callee's answer is stored: the caller reads it now. */
export interface CallAnsweredEvent {
  callId: string;
  from: string | null;
}

/** The other side of a call started or stopped sharing its screen. */
export interface CallShareEvent {
  callId: string;
  from: string | null;
  sharing: boolean;
}

export interface GuestMessageEvent {
  id: string;
  from: string;
  message: string;
  sentAt: string;
}

export interface HandoffEvent {
  handoffId: string;
  from: string;
  /** Null when the event leaves the summary out; the handoff list has it. */
  summary: string | null;
}

export interface StreamEvents {
  pair: PairEvent;
  call: CallEvent;
  call_ended: CallEndedEvent;
  call_answered: CallAnsweredEvent;
  call_share: CallShareEvent;
  guest_message: GuestMessageEvent;
  handoff: HandoffEvent;
}

export type StreamEventKind = keyof StreamEvents;

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** An id the service may send as a string or a number. */
function id(value: unknown): string | null {
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return text(value);
}

const END_REASONS: ReadonlySet<string> = new Set<CallEndReason>(['hangup', 'declined', 'cancelled', 'no_answer']);

function readPair(data: JsonObject): PairEvent | null {
  const from = text(data.from);
  if (data.paired === true) {
    const partner = text(data.partner);
    return partner ? { kind: 'paired', partner, from } : null;
  }
  if (data.paired !== false) return null;
  if (data.request === true) return from ? { kind: 'request', from, mode: text(data.mode) ?? 'coding' } : null;
  if (data.cancelled === true) return from ? { kind: 'cancelled', from } : null;
  if (data.declined === true) return from ? { kind: 'declined', from } : null;
  // A plain "not paired" notice (with or without `ended`) ends the pairing.
  return { kind: 'ended', from };
}

function readCall(data: JsonObject): CallEvent | null {
  const callId = id(data.callId);
  const from = text(data.from);
  if (!callId || !from) return null;
  const call: CallEvent = { callId, from };
  if (typeof data.video === 'boolean') call.video = data.video;
  const at = text(data.at);
  if (at) call.at = at;
  return call;
}

function readCallEnded(data: JsonObject): CallEndedEvent | null {
  const callId = id(data.callId);
  if (!callId) return null;
  const reason = typeof data.reason === 'string' && END_REASONS.has(data.reason) ? (data.reason as CallEndReason) : null;
  return { callId, from: text(data.from), reason };
}

function readCallAnswered(data: JsonObject): CallAnsweredEvent | null {
  const callId = id(data.callId);
  return callId ? { callId, from: text(data.from) } : null;
}

function readCallShare(data: JsonObject): CallShareEvent | null {
  const callId = id(data.callId);
  if (!callId || typeof data.sharing !== 'boolean') return null;
  return { callId, from: text(data.from), sharing: data.sharing };
}

function readGuestMessage(data: JsonObject): GuestMessageEvent | null {
  const messageId = id(data.id);
  const from = text(data.from);
  if (!messageId || !from || typeof data.message !== 'string') return null;
  return { id: messageId, from, message: data.message, sentAt: text(data.sentAt) ?? '' };
}

function readHandoff(data: JsonObject): HandoffEvent | null {
  const handoffId = id(data.handoffId);
  const from = text(data.from);
  if (!handoffId || !from) return null;
  return { handoffId, from, summary: typeof data.summary === 'string' ? data.summary : null };
}

type Readers = { [K in StreamEventKind]: (data: JsonObject) => StreamEvents[K] | null };

export const STREAM_EVENT_READERS: Readers = {
  pair: readPair,
  call: readCall,
  call_ended: readCallEnded,
  call_answered: readCallAnswered,
  call_share: readCallShare,
  guest_message: readGuestMessage,
  handoff: readHandoff,
};

export const STREAM_EVENT_KINDS = Object.keys(STREAM_EVENT_READERS) as StreamEventKind[];

/** An event's data as its kind's record, or null to drop it. */
export function readStreamEvent<K extends StreamEventKind>(kind: K, data: unknown): StreamEvents[K] | null {
  const object = asObject(data);
  return object ? STREAM_EVENT_READERS[kind](object) : null;
}
