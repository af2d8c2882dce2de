import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { advance } from '../../api/testing/advance';
import { FakeEventSource } from '../../api/testing/fakeBridge';
import { STORED, rootHarness } from './testing/rootHarness';

// Signing in through the browser from the root's sign-in screen.

const root = rootHarness();

describe('browser sign-in', () => {
  it('waits for the browser, marks 90 s, keeps one poll across retries and lands a late completion', async () => {
    await root.start();
    const checksAtStart = root.invoked('check_auth_status').length;
    fireEvent.click(screen.getByTestId('sign-in-button'));
    await advance();
    const button = screen.getByTestId('sign-in-button') as HTMLButtonElement;
    expect(button.textContent).toBe('Waiting for browser...');
    expect(button.disabled).toBe(true);
    expect(root.invoked('shell:opener.open_url')).toEqual([['shell:opener.open_url', { url: 'https://quarn.test/auth/github?port=4242' }]]);

    await advance(89_999);
    expect(screen.queryByTestId('sign-in-hint')).toBeNull();
    await advance(1);
    expect(button.textContent).toBe('Try signing in again');
    expect(button.disabled).toBe(false);
    expect(screen.getByTestId('sign-in-hint').textContent).toBe(
      "Didn't finish in your browser? Reopen the sign-in tab, or click above to retry.",
    );
    expect(root.invoked('check_auth_status').length - checksAtStart).toBe(45);

    fireEvent.click(button); // retry: a fresh mark, the same poll
    await advance(60_000);
    expect(button.textContent).toBe('Waiting for browser...');
    expect(root.invoked('start_login')).toHaveLength(2);
    expect(root.invoked('check_auth_status').length - checksAtStart).toBe(75);
    await advance(30_000);
    expect(button.textContent).toBe('Try signing in again');

    root.auth = STORED; // finished in the browser after the mark, without another click
    await advance(2_000);
    expect(screen.getByTestId('main-layout')).toBeTruthy();
    expect(localStorage.getItem('kinlet_handle')).toBe('al');
    const checks = root.invoked('check_auth_status').length;
    await advance(20_000);
    expect(root.invoked('check_auth_status')).toHaveLength(checks);
  });

  it('reaches the roster within 2 s of completing in the browser', async () => {
    await root.start();
    fireEvent.click(screen.getByTestId('sign-in-button'));
    await advance(500);
    root.auth = STORED;
    await advance(1_500);
    expect(screen.getByTestId('main-layout')).toBeTruthy();
    expect(FakeEventSource.instances).toHaveLength(1);
  });

  it('waits out the mark when the sign-in cannot start', async () => {
    root.bridge.commands.start_login = () => Promise.reject('Failed to start login server: address in use');
    await root.start();
    fireEvent.click(screen.getByTestId('sign-in-button'));
    await advance(1_000);
    expect(screen.getByTestId('sign-in-button').textContent).toBe('Waiting for browser...');
    await advance(89_000);
    expect(screen.getByTestId('sign-in-button').textContent).toBe('Try signing in again');
  });
});
