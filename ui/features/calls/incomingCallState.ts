// The call that is ringing for the user and the calls they missed, as one pure reducer over the
// stream's call events, the fallback checks and the user's actions. A call once ended never rings
// again, however late a check or a replayed event brings it back; a check that no longer lists the
// ringing call takes its banner down.
import type { CallEndReason } from '../../api/MessageStreamEvents';
import type { IncomingCall } from './types';

export interface MissedCall {
  callId: string;
  from: string;
}

export interface IncomingCallState {
  ringing: IncomingCall | null;
  /** Unanswered calls whose caller's conversation has not been opened since, oldest first. */
  missed: MissedCall[];
  /** Ids of calls known to be over, newest last (bounded). */
  over: string[];
}

export type IncomingCallAction =
  | { type: 'ring'; call: IncomingCall }
  | { type: 'checked'; call: IncomingCall | null }
  | { type: 'ended'; callId: string; reason: CallEndReason | null }
  | { type: 'handled'; callId: string }
  | { type: 'clear' }
  | { type: 'seen'; peer: string }
  | { type: 'reset' };

export const NO_CALLS: IncomingCallState = { ringing: null, missed: [], over: [] };

/** How many ended calls are remembered: far more than can ring in one sitting. */
export const REMEMBERED_ENDS = 50;

const MISSED_REASONS: ReadonlySet<CallEndReason | null> = new Set<CallEndReason | null>(['cancelled', 'no_answer']);

function over(state: IncomingCallState, callId: string): string[] {
  if (state.over.includes(callId)) return state.over;
  return [...state.over, callId].slice(-REMEMBERED_ENDS);
}

function ring(state: IncomingCallState, call: IncomingCall): IncomingCallState {
  if (state.over.includes(call.callId)) return state;
  if (state.ringing?.callId === call.callId) return state;
  return { ...state, ringing: call };
}

function ended(state: IncomingCallState, callId: string, reason: CallEndReason | null): IncomingCallState {
  const ringing = state.ringing?.callId === callId ? state.ringing : null;
  const next = { ...state, over: over(state, callId) };
  if (!ringing) return next;
  next.ringing = null;
  if (MISSED_REASONS.has(reason) && !state.missed.some((m) => m.callId === callId)) {
    next.missed = [...state.missed, { callId, from: ringing.from }];
  }
  return next;
}

export function incomingCallReducer(state: IncomingCallState, action: IncomingCallAction): IncomingCallState {
  switch (action.type) {
    case 'ring':
      return ring(state, action.call);
    case 'checked':
      if (action.call) return ring(state, action.call);
      return state.ringing ? { ...state, ringing: null } : state;
    case 'ended':
      return ended(state, action.callId, action.reason);
    case 'handled':
      // Answered or declined here: it rings no more, and it was not missed.
      return { ...state, ringing: state.ringing?.callId === action.callId ? null : state.ringing, over: over(state, action.callId) };
    case 'clear':
      return state.ringing ? { ...state, ringing: null } : state;
    case 'seen': {
      const missed = state.missed.filter((m) => m.from !== action.peer);
      return missed.length === state.missed.length ? state : { ...state, missed };
    }
    case 'reset':
      return NO_CALLS;
  }
}

/** The handles with a missed call to show. */
export function missedFrom(missed: readonly MissedCall[]): ReadonlySet<string> {
  return new Set(missed.map((m) => m.from));
}
