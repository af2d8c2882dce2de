import { describe, expect, it } from 'vitest';

import { toPresenceRecord } from '../service/records';
import { shouldPublishOnReturn } from '../presence/publishing';
import { compactPeers } from './CompactStrip';
import { othersOf, unreadTotal } from './OnlineList';
import { signInButtonText } from './SignInScreen';

describe('signInButtonText', () => {
  it.each([
    [false, false, 'Sign in with GitHub'],
    [true, false, 'Waiting for browser...'],
    [true, true, 'Try signing in again'],
    [false, true, 'Try signing in again'],
  ])('signing in %s, timed out %s', (signingIn, timedOut, text) => {
    expect(signInButtonText(signingIn, timedOut)).toBe(text);
  });
});

describe('shouldPublishOnReturn', () => {
  it.each([
    [true, null, 0, true],
    [true, 0, 15_000, false],
    [true, 0, 15_001, true],
    [false, null, 0, false],
    [false, 0, 60_000, false],
  ])('visible %s, last began %s, now %s', (visible, last, now, publish) => {
    expect(shouldPublishOnReturn(visible, last, now)).toBe(publish);
  });
});

describe('roster helpers', () => {
  const users = [
    toPresenceRecord({ handle: 'al' }, 'active'),
    toPresenceRecord({ handle: 'bo' }, 'active'),
    toPresenceRecord({ handle: 'cy' }, 'away'),
  ];

  it('keeps online peers other than the user for the strip', () => {
    expect(compactPeers(users, 'al').map((u) => u.handle)).toEqual(['bo']);
    expect(othersOf(users, 'al').map((u) => u.handle)).toEqual(['bo', 'cy']);
  });

  it('adds up unread messages', () => {
    expect(unreadTotal([{ with: 'a', unread: 2 }, { with: 'b', unread: 0 }, { with: 'c', unread: 3 }])).toBe(5);
  });
});
