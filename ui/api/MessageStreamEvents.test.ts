import { describe, expect, it } from 'vitest';

import { readStreamEvent, type StreamEventKind } from './MessageStreamEvents';

// Each kind's reader: what a handler gets, and what never reaches one.

describe('stream event readers', () => {
  it.each<[StreamEventKind, unknown, unknown]>([
    // pairing
    ['pair', { paired: false, request: true, from: 'a', mode: 'review' }, { kind: 'request', from: 'a', mode: 'review' }],
    ['pair', { paired: false, request: true, from: 'a', mode: 3 }, { kind: 'request', from: 'a', mode: 'coding' }],
    ['pair', { paired: true, partner: 'x', from: 'b' }, { kind: 'paired', partner: 'x', from: 'b' }],
    ['pair', { paired: true, partner: 'x' }, { kind: 'paired', partner: 'x', from: null }],
    ['pair', { paired: false, cancelled: true, from: 'a' }, { kind: 'cancelled', from: 'a' }],
    ['pair', { paired: false, declined: true, from: 'b' }, { kind: 'declined', from: 'b' }],
    ['pair', { paired: false, ended: true, from: 'b' }, { kind: 'ended', from: 'b' }],
    ['pair', { paired: false, from: 'b' }, { kind: 'ended', from: 'b' }],
    ['pair', { paired: true }, null],
    ['pair', { paired: true, partner: 5 }, null],
    ['pair', { paired: 'yes', partner: 'x' }, null],
    ['pair', { paired: false, request: true }, null],
    ['pair', { paired: false, declined: true, from: '' }, null],
    // calls
    ['call', { callId: 'c1', from: 'a', video: true, at: '2026-12-16T10:00:00Z' }, { callId: 'c1', from: 'a', video: true, at: '2026-12-16T10:00:00Z' }],
    ['call', { callId: 12, from: 'a', video: 'no', at: 4 }, { callId: '12', from: 'a' }],
    ['call', { callId: 'c1' }, null],
    ['call', { callId: null, from: 'a' }, null],
    ['call', { callId: {}, from: 'a' }, null],
    ['call_ended', { callId: 'c1', from: 'a', reason: 'cancelled' }, { callId: 'c1', from: 'a', reason: 'cancelled' }],
    ['call_ended', { callId: 'c1', reason: 'no_answer' }, { callId: 'c1', from: null, reason: 'no_answer' }],
    ['call_ended', { callId: 'c1', from: 'a', reason: 'exploded' }, { callId: 'c1', from: 'a', reason: null }],
    ['call_ended', { from: 'a', reason: 'hangup' }, null],
    ['call_share', { callId: 'c1', from: 'a', sharing: true }, { callId: 'c1', from: 'a', sharing: true }],
    ['call_share', { callId: 'c1', from: 'a', sharing: 'yes' }, null],
    ['call_share', { from: 'a', sharing: false }, null],
    // guest messages and handoffs
    ['guest_message', { id: 'g1', from: 'a', message: 'hi', sentAt: 'T' }, { id: 'g1', from: 'a', message: 'hi', sentAt: 'T' }],
    ['guest_message', { id: 3, from: 'a', message: '' }, { id: '3', from: 'a', message: '', sentAt: '' }],
    ['guest_message', { id: 'g1', from: 'a', message: 42 }, null],
    ['guest_message', { id: 'g1', message: 'hi' }, null],
    ['handoff', { handoffId: 'h1', from: 'a', summary: 'auth' }, { handoffId: 'h1', from: 'a', summary: 'auth' }],
    ['handoff', { handoffId: 'h1', from: 'a', summary: ['auth'] }, { handoffId: 'h1', from: 'a', summary: null }],
    ['handoff', { handoffId: NaN, from: 'a' }, null],
  ])('%s %j reads as %j', (kind, data, expected) => {
    expect(readStreamEvent(kind, data)).toEqual(expected);
  });

  it.each(['pair', 'call', 'call_ended', 'call_share', 'guest_message', 'handoff'] as const)('%s drops data that is not an object', (kind) => {
    for (const data of [null, [], 'text', 3]) expect(readStreamEvent(kind, data)).toBeNull();
  });
});
