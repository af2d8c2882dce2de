// Where the user's pairing stands, as one pure reducer over the service's answers, the stream's pair
// events and the user's own actions. A read of the pair status replaces everything; events and
// answers change only what they name, and one that no longer fits (a decline from someone not asked,
// a "pending" answer after the pairing it asked for has completed) changes nothing.
import type { PairStatus } from '../../api/liveRecords';
import type { PairEvent } from '../../api/MessageStreamEvents';

export interface PairRequest {
  from: string;
  mode: string;
  /** ISO 8601 time of the request; empty when not known. */
  at: string;
}

/** The user's own request: waiting for `with`, or refused with the service's words. */
export interface AskedPair {
  with: string;
  /** Null while the request waits; the reason when it could not be made. */
  refusal: string | null;
}

export interface PairState {
  partner: string | null;
  asked: AskedPair | null;
  /** Waiting requests to the user, newest first. */
  requests: PairRequest[];
}

export type PairAction =
  | { type: 'read'; status: PairStatus }
  | { type: 'event'; event: PairEvent }
  | { type: 'asking'; peer: string }
  | { type: 'asked'; peer: string; answer: PairStatus }
  | { type: 'accepted'; from: string; answer: PairStatus }
  | { type: 'stopped' }
  | { type: 'declining'; from: string }
  | { type: 'reset' };

export const IDLE: PairState = { partner: null, asked: null, requests: [] };

const NO_ANSWER = 'Could not reach /quarn. Try again.';

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** The waiting requests of a status read; entries without a sender are dropped. */
export function readRequests(list: unknown): PairRequest[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry) => {
    const e = entry !== null && typeof entry === 'object' ? (entry as Record<string, unknown>) : {};
    const from = text(e.from);
    return from ? [{ from, mode: text(e.mode) ?? 'coding', at: text(e.at) ?? '' }] : [];
  });
}

function fromStatus(status: PairStatus): PairState {
  if (status.paired) return { partner: status.partner ?? null, asked: null, requests: [] };
  const pendingWith = text(status.pendingWith);
  return { partner: null, asked: pendingWith ? { with: pendingWith, refusal: null } : null, requests: readRequests(status.requests) };
}

function without(requests: PairRequest[], from: string): PairRequest[] {
  const kept = requests.filter((r) => r.from !== from);
  return kept.length === requests.length ? requests : kept;
}

function paired(partner: string): PairState {
  return { partner, asked: null, requests: [] };
}

function onEvent(state: PairState, event: PairEvent): PairState {
  switch (event.kind) {
    case 'request':
      if (state.partner) return state;
      return { ...state, requests: [{ from: event.from, mode: event.mode, at: '' }, ...without(state.requests, event.from)] };
    case 'paired':
      return paired(event.partner);
    case 'cancelled': {
      const requests = without(state.requests, event.from);
      return requests === state.requests ? state : { ...state, requests };
    }
    case 'declined':
      return state.asked?.with === event.from && state.asked.refusal === null ? { ...state, asked: null } : state;
    case 'ended':
      return state.partner === null ? state : { ...state, partner: null };
  }
}

function onAnswer(state: PairState, peer: string, answer: PairStatus): PairState {
  // The answer belongs to a request the user has since cancelled or replaced.
  if (state.asked?.with !== peer) return state;
  if (answer.paired) return paired(answer.partner ?? peer);
  if (answer.pending === true) return { ...state, asked: { with: peer, refusal: null } };
  return { ...state, asked: { with: peer, refusal: text(answer.message) ?? NO_ANSWER } };
}

/** Accepting is asking back: it pairs, or the request is gone and the service says why. */
function onAccepted(state: PairState, from: string, answer: PairStatus): PairState {
  if (answer.paired) return paired(answer.partner ?? from);
  if (state.partner) return state;
  const refusal = text(answer.message) ?? NO_ANSWER;
  return { ...state, requests: without(state.requests, from), asked: answer.pending === true ? { with: from, refusal: null } : { with: from, refusal } };
}

export function pairReducer(state: PairState, action: PairAction): PairState {
  switch (action.type) {
    case 'read':
      return fromStatus(action.status);
    case 'event':
      return onEvent(state, action.event);
    case 'asking':
      return state.partner ? state : { ...state, asked: { with: action.peer, refusal: null } };
    case 'asked':
      return onAnswer(state, action.peer, action.answer);
    case 'accepted':
      return onAccepted(state, action.from, action.answer);
    case 'stopped':
      return { ...state, partner: null, asked: null };
    case 'declining':
      return { ...state, requests: without(state.requests, action.from) };
    case 'reset':
      return IDLE;
  }
}
