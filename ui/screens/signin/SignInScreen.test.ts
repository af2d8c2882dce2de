import { describe, expect, it } from 'vitest';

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
