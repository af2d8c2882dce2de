import { describe, expect, it } from 'vitest';

import { IDLE, pairReducer, type PairAction, type PairState } from './pairState';

// The pairing state over reads, events and the user's own actions, including events that arrive late,
// out of order or about requests that are already gone.

const asked = (peer: string, refusal: string | null = null): PairState => ({ partner: null, asked: { with: peer, refusal }, requests: [] });
const requested = (...from: string[]): PairState => ({ partner: null, asked: null, requests: from.map((f) => ({ from: f, mode: 'coding', at: '' })) });
const paired = (partner: string): PairState => ({ partner, asked: null, requests: [] });

const ev = (event: Extract<PairAction, { type: 'event' }>['event']): PairAction => ({ type: 'event', event });
const request = (from: string) => ev({ kind: 'request', from, mode: 'coding' });

function run(start: PairState, actions: PairAction[]): PairState {
  return actions.reduce(pairReducer, start);
}

describe('the pairing state', () => {
  it.each<[string, PairState, PairAction[], PairState]>([
    // Asking.
    ['asking shows the request at once', IDLE, [{ type: 'asking', peer: 'b' }], asked('b')],
    ['a pending answer keeps it', IDLE, [{ type: 'asking', peer: 'b' }, { type: 'asked', peer: 'b', answer: { paired: false, pending: true } }], asked('b')],
    ['a busy answer shows the service’s words', IDLE, [{ type: 'asking', peer: 'b' }, { type: 'asked', peer: 'b', answer: { paired: false, message: '@b is pairing with someone else right now.' } }], asked('b', '@b is pairing with someone else right now.')],
    ['an unreachable service says so', IDLE, [{ type: 'asking', peer: 'b' }, { type: 'asked', peer: 'b', answer: { paired: false } }], asked('b', 'Could not reach /quarn. Try again.')],
    ['a paired answer pairs', IDLE, [{ type: 'asking', peer: 'b' }, { type: 'asked', peer: 'b', answer: { paired: true, partner: 'b' } }], paired('b')],
    ['the accept arrives before the pending answer', IDLE, [{ type: 'asking', peer: 'b' }, ev({ kind: 'paired', partner: 'b', from: 'b' }), { type: 'asked', peer: 'b', answer: { paired: false, pending: true } }], paired('b')],
    ['an answer after Cancel changes nothing', asked('b'), [{ type: 'stopped' }, { type: 'asked', peer: 'b', answer: { paired: false, pending: true } }], IDLE],
    ['an answer for a replaced request changes nothing', IDLE, [{ type: 'asking', peer: 'b' }, { type: 'asking', peer: 'c' }, { type: 'asked', peer: 'b', answer: { paired: false, pending: true } }], asked('c')],
    ['no asking while paired', paired('x'), [{ type: 'asking', peer: 'b' }], paired('x')],
    ['b declines', asked('b'), [ev({ kind: 'declined', from: 'b' })], IDLE],
    ['a decline from someone not asked is stale', asked('b'), [ev({ kind: 'declined', from: 'c' })], asked('b')],
    // Being asked.
    ['a request arrives', IDLE, [request('a')], requested('a')],
    ['newest first, one per sender', IDLE, [request('a'), request('c'), request('a')], requested('a', 'c')],
    ['the asker cancels', requested('a', 'c'), [ev({ kind: 'cancelled', from: 'a' })], requested('c')],
    ['a cancel for a request never seen', requested('c'), [ev({ kind: 'cancelled', from: 'a' })], requested('c')],
    ['declining removes it at once', requested('a', 'c'), [{ type: 'declining', from: 'c' }], requested('a')],
    ['accepting pairs', requested('a', 'c'), [{ type: 'accepted', from: 'a', answer: { paired: true, partner: 'a' } }], paired('a')],
    ['accepting a request that is gone asks back', requested('a'), [{ type: 'accepted', from: 'a', answer: { paired: false, pending: true } }], asked('a')],
    ['accepting while the asker is busy', requested('a'), [{ type: 'accepted', from: 'a', answer: { paired: false, message: 'busy' } }], asked('a', 'busy')],
    ['no request cards while paired', paired('x'), [request('a')], paired('x')],
    // Paired and ending.
    ['either side ends', paired('x'), [ev({ kind: 'ended', from: 'x' })], IDLE],
    ['an end while not paired keeps a waiting request', asked('b'), [ev({ kind: 'ended', from: 'x' })], asked('b')],
    ['Cancel or End stops', paired('x'), [{ type: 'stopped' }], IDLE],
    ['a pairing elsewhere clears requests', requested('a'), [ev({ kind: 'paired', partner: 'y', from: 'y' })], paired('y')],
  ])('%s', (_name, start, actions, expected) => {
    expect(run(start, actions)).toEqual(expected);
  });

  it.each<[string, Record<string, unknown>, PairState]>([
    ['paired', { paired: true, partner: 'x', requests: [{ from: 'a' }] }, paired('x')],
    ['the own waiting request', { paired: false, pendingWith: 'b' }, asked('b')],
    [
      'waiting requests, dropping entries without a sender',
      { paired: false, requests: [{ from: 'a', mode: 'review', at: '2026-12-16T10:00:00Z' }, { mode: 'x' }, 'c', { from: 3 }] },
      { partner: null, asked: null, requests: [{ from: 'a', mode: 'review', at: '2026-12-16T10:00:00Z' }] },
    ],
    ['a failed read', { paired: false }, IDLE],
  ])('a read replaces everything: %s', (_name, status, expected) => {
    const busy: PairState = { partner: null, asked: { with: 'q', refusal: 'busy' }, requests: [{ from: 'z', mode: 'coding', at: '' }] };
    expect(pairReducer(busy, { type: 'read', status: status as never })).toEqual(expected);
  });
});
