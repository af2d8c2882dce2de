import { describe, expect, it } from 'vitest';

import { incomingCallReducer, missedFrom, NO_CALLS, REMEMBERED_ENDS, type IncomingCallAction, type IncomingCallState } from './incomingCallState';

// The ringing call and the missed ones, over events, checks and the user's actions, in and out of order.

const call = (callId: string, from = 'a') => ({ callId, from });
const ring = (callId: string, from = 'a'): IncomingCallAction => ({ type: 'ring', call: call(callId, from) });
const end = (callId: string, reason: 'hangup' | 'declined' | 'cancelled' | 'no_answer' | null): IncomingCallAction => ({ type: 'ended', callId, reason });

function run(actions: IncomingCallAction[], start: IncomingCallState = NO_CALLS) {
  const state = actions.reduce(incomingCallReducer, start);
  return { ringing: state.ringing?.callId ?? null, missed: [...missedFrom(state.missed)] };
}

describe('the incoming call state', () => {
  it.each<[string, IncomingCallAction[], string | null, string[]]>([
    ['a call rings', [ring('c1')], 'c1', []],
    ['a newer call replaces the banner', [ring('c1'), ring('c2', 'b')], 'c2', []],
    ['the caller cancels: missed', [ring('c1'), end('c1', 'cancelled')], null, ['a']],
    ['nobody answers: missed', [ring('c1'), end('c1', 'no_answer')], null, ['a']],
    ['a hang-up or decline elsewhere is not missed', [ring('c1'), end('c1', 'hangup'), ring('c2'), end('c2', 'declined')], null, []],
    ['an end without a reason is not missed', [ring('c1'), end('c1', null)], null, []],
    ['the end of another call leaves the banner', [ring('c2'), end('c1', 'cancelled')], 'c2', []],
    ['an end before its ring: the ring is stale', [end('c1', 'cancelled'), ring('c1')], null, []],
    ['a replayed end counts once', [ring('c1'), end('c1', 'cancelled'), end('c1', 'cancelled')], null, ['a']],
    ['a check brings a call the stream missed', [{ type: 'checked', call: call('c1') }], 'c1', []],
    ['a check that no longer lists the call takes it down', [ring('c1'), { type: 'checked', call: null }], null, []],
    ['a late check does not bring an ended call back', [ring('c1'), end('c1', 'hangup'), { type: 'checked', call: call('c1') }], null, []],
    ['declined here: gone and not missed', [ring('c1'), { type: 'handled', callId: 'c1' }, end('c1', 'cancelled')], null, []],
    ['handling an older call keeps the newer banner', [ring('c2'), { type: 'handled', callId: 'c1' }], 'c2', []],
    ['opening the caller’s conversation clears the mark', [ring('c1'), end('c1', 'no_answer'), ring('c2', 'b'), end('c2', 'cancelled'), { type: 'seen', peer: 'a' }], null, ['b']],
    ['two missed calls from one caller show once', [ring('c1'), end('c1', 'no_answer'), ring('c2'), end('c2', 'cancelled')], null, ['a']],
  ])('%s', (_name, actions, ringing, missed) => {
    expect(run(actions)).toEqual({ ringing, missed });
  });

  it('remembers a bounded number of ended calls, the newest', () => {
    const ends = Array.from({ length: REMEMBERED_ENDS + 10 }, (_, i) => end(`c${i}`, 'hangup'));
    const state = ends.reduce(incomingCallReducer, NO_CALLS);
    expect(state.over).toHaveLength(REMEMBERED_ENDS);
    expect(run([ring(`c${REMEMBERED_ENDS + 9}`)], state).ringing).toBeNull();
  });
});
