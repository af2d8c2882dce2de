import { describe, expect, it } from 'vitest';

import { conversationStarters, peerStatus, sharedContext } from './starters';
import { NOON, at, person } from './testing/people';

const RECENT = new Date(NOON.getTime() - 3_600_000).toISOString();

describe('conversationStarters', () => {
  it('keeps one starter per kind, at most three, in candidate order', () => {
    const me = person('me', { project: 'orbit', meta: { tech_stack: ['Go', 'Rust'], branch: 'feat/search-ui' } });
    const them = person('bo', {
      project: 'orbit',
      firstSeen: RECENT,
      workingOn: 'a very specific thing',
      meta: { phase: 'debugging', tech_stack: ['Rust', 'Go'], branch: 'search-speed' },
    });
    expect(conversationStarters(me, them, NOON)).toEqual([
      { text: 'What are you debugging? Maybe I can help', reason: "They're working through an issue", type: 'help' },
      { text: "How's your Go setup? I'm using it too", reason: 'You both use Go + Rust', type: 'context' },
      { text: 'Welcome to /quarn! What are you building?', reason: "They're new here", type: 'social' },
    ]);
  });

  it('drops the one-liner starter behind the shipping one (same kind)', () => {
    const them = person('bo', { workingOn: 'rewriting the billing cron', meta: { phase: 'shipping' } });
    expect(conversationStarters(null, them, NOON).map((s) => s.text)).toEqual(['What are you shipping?']);
  });

  it.each([
    ['x'.repeat(41), `Tell me about "${'x'.repeat(40)}..."`],
    ['x'.repeat(40), `Tell me about "${'x'.repeat(40)}"`],
  ])('cuts a long one-liner at 40 characters', (oneLiner, text) => {
    expect(conversationStarters(null, person('bo', { workingOn: oneLiner }), NOON)).toEqual([
      { text, reason: "Based on what they're working on", type: 'curiosity' },
    ]);
  });

  it('ignores the generic one-liners and needs a peer', () => {
    expect(conversationStarters(null, person('bo'), NOON)).toEqual([]);
    expect(conversationStarters(null, person('bo', { workingOn: 'Online via Kinlet' }), NOON)).toEqual([]);
    expect(conversationStarters(person('me'), null, NOON)).toEqual([]);
  });

  it('speaks to the mood of the peer', () => {
    const texts = (fields: Parameters<typeof person>[1], now = NOON) => conversationStarters(person('me', { mood: 'might be stuck' }), person('bo', fields), now).map((s) => s.text);
    expect(texts({ meta: { session_minutes: 250 } })).toEqual(['4h deep session - what are you building?']);
    expect(texts({ meta: { phase: 'coding' } }, at(1))).toEqual(["Late night session - what's keeping you up?"]);
    expect(texts({ meta: { phase: 'deploying' } })).toEqual(['What are you shipping?', "I'm stuck on something - got a sec?"]);
  });
});

describe('sharedContext', () => {
  it('lists the project, two languages and two topics without repeats', () => {
    const me = person('me', { project: 'Go', meta: { tech_stack: ['Go', 'Rust', 'C'], recent_topics: ['auth', 'cache', 'sync'] } });
    const them = person('bo', { project: 'Go', meta: { tech_stack: ['C', 'Rust', 'Go'], recent_topics: ['sync', 'cache', 'auth'] } });
    expect(sharedContext(me, them)).toBe('Both working on: Go, Rust, auth, cache');
  });

  it('is null when nothing is shared or a side is missing', () => {
    expect(sharedContext(person('me', { meta: { recent_topics: 'auth' } }), person('bo', { meta: { recent_topics: ['auth'] } }))).toBeNull();
    expect(sharedContext(null, person('bo'))).toBeNull();
  });
});

describe('peerStatus', () => {
  it.each([
    [{ meta: { session_minutes: 130, tech_stack: ['Go', 'Rust', 'C'] } }, 'deep focus · Go + Rust · 2h session', '🧠'],
    [{ meta: { session_minutes: 45 } }, '45m session', null],
    [{ workingOn: 'tuning the cache' }, 'tuning the cache', null],
    [{ status: 'away' as const }, null, null],
  ])('%o', (fields, status, emoji) => {
    expect(peerStatus(person('bo', fields), NOON)).toEqual({ status, emoji });
  });
});
