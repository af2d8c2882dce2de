import { describe, expect, it } from 'vitest';

import { signInButtonText } from './SignInScreen';

describe('signInButtonText', () => {
  it.each([
    [false, false, true, 'Sign in with GitHub'],
    [true, false, true, 'Waiting for browser...'],
    [true, false, false, 'Waiting for sign-in...'],
    [true, true, true, 'Try signing in again'],
    [true, true, false, 'Try signing in again'],
    [false, true, true, 'Try signing in again'],
  ])('signing in %s, timed out %s, browser opened %s', (signingIn, timedOut, opened, text) => {
    expect(signInButtonText(signingIn, timedOut, opened)).toBe(text);
  });
});
