import { describe, expect, it } from 'vitest';

import { sendFailure } from './sendFailure';

describe('why a message failed', () => {
  it.each([
    // status, the service's reason, what the bubble says, whether Retry is offered
    [0, null, "Can't reach /quarn", true],
    [404, '@tamsel is not on /quarn', '@tamsel is not on /quarn', false],
    [413, 'message is too long', 'Message is too long', false],
    [400, 'body must be non-empty text', 'Body must be non-empty text', false],
    [403, null, 'Refused by /quarn', false],
    [408, null, 'Took too long', true],
    [429, '@bo has not read your last messages yet', '@bo has not read your last messages yet', true],
    [429, null, 'Too many messages, wait a moment', true],
    [503, 'temporarily unavailable', 'Temporarily unavailable', true],
    [500, '   ', '/quarn had a problem', true],
    [401, 'missing or invalid token', 'Your sign-in has expired', true],
  ])('%i %j reads "%s", retryable: %s', (status, reason, text, retryable) => {
    expect(sendFailure(status, reason)).toEqual({ text, retryable });
  });

  it('keeps a long or many-line reason to one short line', () => {
    const { text } = sendFailure(400, `refused:\n${'x'.repeat(300)}`);
    expect(text).toMatch(/^Refused: x+…$/);
    expect(text).toHaveLength(120);
  });
});
