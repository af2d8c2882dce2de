import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { AppServices } from '../../api/AppServices';
import { createAppServices } from '../../api/createAppServices';
import { fakeBridge, type FakeBridge } from '../../api/testing/fakeBridge';
import { renderWithServices } from '../../api/testing/services';
import { SignInScreen } from './SignInScreen';
import { SIGN_IN_POLL_MS, useSignIn } from './useSignIn';

const ADDRESS = 'https://quarn.test/auth/github?port=4711';

function SignIn({ onSignedIn }: { onSignedIn: (handle: string) => void }) {
  const state = useSignIn(onSignedIn);
  return (
    <SignInScreen
      signingIn={state.signingIn}
      signInTimedOut={state.signInTimedOut}
      unopenedAddress={state.unopenedAddress}
      address={state.address}
      onSignIn={state.startSignIn}
      onCancel={state.cancelSignIn}
      serviceHost="quarn.test"
    />
  );
}

function aboveRequests(bridge: FakeBridge): unknown[] {
  return bridge.invoke.mock.calls.filter(([name]) => name === 'shell:window.set_above').map(([, args]) => args);
}

describe('the browser sign-in', () => {
  let bridge: FakeBridge;
  let services: AppServices;
  let signedIn = false;

  beforeEach(() => {
    vi.useFakeTimers();
    signedIn = false;
    bridge = fakeBridge({
      start_login: () => ADDRESS,
      'shell:opener.open_url': () => null,
      'shell:window.set_above': () => null,
      check_auth_status: () =>
        signedIn ? { authenticated: true, handle: 'ada', token: 't' } : { authenticated: false, handle: null, token: null },
    });
    services = createAppServices(bridge);
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('steps the window back while the browser is in use and puts it on top once signed in', async () => {
    const landed = vi.fn();
    renderWithServices(<SignIn onSignedIn={landed} />, services);
    await act(async () => fireEvent.click(screen.getByTestId('sign-in-button')));
    expect(aboveRequests(bridge)).toEqual([{ above: false }]);
    expect(screen.queryByTestId('sign-in-unopened')).toBeNull();

    signedIn = true;
    await act(async () => vi.advanceTimersByTimeAsync(SIGN_IN_POLL_MS));
    expect(landed).toHaveBeenCalledWith('ada');
    expect(aboveRequests(bridge)).toEqual([{ above: false }, { above: true }]);
  });

  it('offers the address by hand while the browser is waited for, and Cancel stops the wait', async () => {
    renderWithServices(<SignIn onSignedIn={() => undefined} />, services);
    await act(async () => fireEvent.click(screen.getByTestId('sign-in-button')));
    // A launched browser may never show the page: the address is there at once, quietly.
    expect(screen.getByTestId('sign-in-by-hand').textContent).toMatch(/^Browser didn’t open\?/);
    expect(screen.getByTestId('sign-in-address').textContent).toBe(ADDRESS);
    expect((screen.getByTestId('sign-in-button') as HTMLButtonElement).disabled).toBe(true);

    await act(async () => fireEvent.click(screen.getByTestId('sign-in-cancel')));
    expect(screen.getByTestId('sign-in-button').textContent).toBe('Sign in with GitHub');
    expect((screen.getByTestId('sign-in-button') as HTMLButtonElement).disabled).toBe(false);
    expect([screen.queryByTestId('sign-in-by-hand'), screen.queryByTestId('sign-in-cancel')]).toEqual([null, null]);
    expect(aboveRequests(bridge)).toEqual([{ above: false }, { above: true }]);
    // Nothing asks for the sign-in any more.
    const checks = () => bridge.invoke.mock.calls.filter(([name]) => name === 'check_auth_status').length;
    const before = checks();
    await act(async () => vi.advanceTimersByTimeAsync(10 * SIGN_IN_POLL_MS));
    expect(checks()).toBe(before);
  });

  it('shows the address with a Copy button when no browser opens, and forgets it on a retry that opens', async () => {
    bridge.commands['shell:opener.open_url'] = () => Promise.reject('cannot open the address: no handler');
    renderWithServices(<SignIn onSignedIn={() => undefined} />, services);
    await act(async () => fireEvent.click(screen.getByTestId('sign-in-button')));
    expect(screen.getByTestId('sign-in-unopened').textContent).toMatch(/No browser could be opened/);
    expect(screen.getByTestId('sign-in-address').textContent).toBe(ADDRESS);

    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await act(async () => fireEvent.click(screen.getByTestId('sign-in-copy')));
    expect(writeText).toHaveBeenCalledWith(ADDRESS);
    expect(screen.getByTestId('sign-in-copy').textContent).toBe('Copied');

    bridge.commands['shell:opener.open_url'] = () => null;
    await act(async () => vi.advanceTimersByTimeAsync(90_000));
    await act(async () => fireEvent.click(screen.getByTestId('sign-in-button')));
    expect(screen.queryByTestId('sign-in-unopened')).toBeNull();
  });
});
