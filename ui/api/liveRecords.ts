// Typed records of the pairing, live-session, guest-message and handoff answers. The service's answers
// are read here, at the client's edge, so that screens only ever see fields of the expected types:
// a field of the wrong type is treated as absent, and list entries without their identifying field are
// dropped.
import { asObject } from './records';

export interface PairStatus {
  paired: boolean;
  /** The partner's handle, present when paired with someone named. */
  partner?: string;
  /** Other fields of the answer are carried along unread. */
  [field: string]: unknown;
}

export interface LiveSessionTurn {
  /** "user" for the session owner's own prompts; anything else is the agent. */
  role: string;
  content: string;
  timestamp?: string;
}

export interface LiveSessionState {
  sharing: boolean;
  restricted: boolean;
  message?: string;
  project?: string;
  model?: string;
  summary?: string;
  turns: LiveSessionTurn[];
  updatedAt?: string;
  guestEnabled: boolean;
}

export interface GuestMessage {
  id: string;
  from: string;
  message: string;
  timestamp: string;
}

export interface PendingHandoff {
  handoffId: string;
  from: string;
  summary: string;
}

export interface AcceptedHandoff {
  from: string;
  summary: string;
  files_touched?: string[];
  stuck_point?: string;
}

export const NOT_SHARING: LiveSessionState = { sharing: false, restricted: false, turns: [], guestEnabled: false };

function optionalText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

export function toPairStatus(answer: unknown): PairStatus {
  const data = asObject(answer);
  if (!data) return { paired: false };
  const status: PairStatus = { ...data, paired: data.paired === true };
  const partner = optionalText(data.partner);
  if (partner) status.partner = partner;
  else delete status.partner;
  return status;
}

function toTurn(entry: unknown): LiveSessionTurn | null {
  const e = asObject(entry);
  if (!e) return null;
  // A turn's text is in `content`, or in `text` when `content` is missing.
  const content = typeof e.content === 'string' ? e.content : typeof e.text === 'string' ? e.text : '';
  const turn: LiveSessionTurn = { role: textOr(e.role, ''), content };
  const timestamp = optionalText(e.timestamp);
  if (timestamp) turn.timestamp = timestamp;
  return turn;
}

export function toLiveSessionState(answer: unknown): LiveSessionState {
  const data = asObject(answer);
  if (!data) return NOT_SHARING;
  const state: LiveSessionState = {
    sharing: data.sharing === true,
    restricted: data.restricted === true,
    turns: Array.isArray(data.turns) ? data.turns.map(toTurn).filter((t): t is LiveSessionTurn => t !== null) : [],
    guestEnabled: data.guestEnabled === true,
  };
  for (const field of ['message', 'project', 'model', 'summary', 'updatedAt'] as const) {
    const value = optionalText(data[field]);
    if (value) state[field] = value;
  }
  return state;
}

export function toGuestMessages(list: unknown): GuestMessage[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry) => {
    const e = asObject(entry);
    const id = e && (typeof e.id === 'string' || typeof e.id === 'number') ? String(e.id) : '';
    if (!e || id === '') return [];
    return [{ id, from: textOr(e.from, ''), message: textOr(e.message, ''), timestamp: textOr(e.timestamp, '') }];
  });
}

export function toPendingHandoffs(list: unknown): PendingHandoff[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry) => {
    const e = asObject(entry);
    const handoffId = e && (typeof e.handoffId === 'string' || typeof e.handoffId === 'number') ? String(e.handoffId) : '';
    if (!e || handoffId === '') return [];
    return [{ handoffId, from: textOr(e.from, ''), summary: textOr(e.summary, '') }];
  });
}

/** The accepted card's record, from an accept answer that carries `context`; null when it does not. */
export function toAcceptedHandoff(answer: unknown): AcceptedHandoff | null {
  const data = asObject(answer);
  const context = asObject(data?.context);
  if (!data || !context) return null;
  const accepted: AcceptedHandoff = { from: optionalText(data.from) ?? 'unknown', summary: textOr(context.summary, '') };
  if (Array.isArray(context.files_touched)) {
    accepted.files_touched = context.files_touched.filter((f): f is string => typeof f === 'string');
  }
  const stuck = optionalText(context.stuck_point);
  if (stuck) accepted.stuck_point = stuck;
  return accepted;
}
