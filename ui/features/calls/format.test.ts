import { describe, expect, it } from 'vitest';

import { callStatusText, endingText, leaveText } from './format';
import type { CallEnding, CallInfo } from './types';

describe('why a call ended', () => {
  it.each<[CallEnding | undefined, string]>([
    ['declined', '@bo declined'],
    ['no_answer', 'No answer'],
    ['cancelled', '@bo cancelled'],
    ['they_hung_up', '@bo hung up'],
    ['you_cancelled', 'Cancelled'],
    ['you_hung_up', 'You hung up'],
    ['connection_lost', 'Connection lost'],
    ['not_connected', "Couldn't connect"],
    [undefined, 'Call ended'],
  ])('%s reads "%s"', (ending, text) => {
    expect(endingText(ending, 'bo')).toBe(text);
    expect(callStatusText({ state: 'ended', ending }, 'bo')).toBe(text);
  });
});

describe('the leave button', () => {
  it.each<[CallInfo['state'] | undefined, boolean, string]>([
    [undefined, false, 'Cancel'],
    ['ringing', false, 'Cancel'],
    ['connecting', false, 'Cancel'],
    ['connected', false, 'Hang up'],
    ['ended', false, 'Close'],
    // A call that could not be placed has nothing left to cancel.
    ['ringing', true, 'Close'],
    [undefined, true, 'Close'],
  ])('while %s (failed: %s) says "%s"', (state, failed, text) => {
    expect(leaveText(state, failed)).toBe(text);
  });
});
