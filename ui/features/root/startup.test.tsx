import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import type { AuthStatus } from '../../bridge/commands';
import { advance } from '../../api/testing/advance';
import { FakeEventSource, json, requestsTo } from '../../api/testing/fakeBridge';
import { renderWithServices } from '../../api/testing/services';
import { HANDLE_KEY } from '../signin/rememberedHandle';
import { AppRoot } from './AppRoot';
import { ErrorBoundary } from './ErrorBoundary';
import { STORED, rootHarness } from './testing/rootHarness';

// The root's start-up, from the splash to the roster or the sign-in screen; a sign-in the service no
// longer accepts; the loops a sign-in starts and a sign-out stops; and starting afresh after a
// rendering failure.

const root = rootHarness();

describe('start-up', () => {
  it('shows the splash, then the roster for a stored sign-in without reading a remembered handle', async () => {
    const getItem = vi.spyOn(Storage.prototype, 'getItem');
    let answer!: (status: AuthStatus) => void;
    root.bridge.commands.check_auth_status = () => new Promise((resolve) => (answer = resolve));
    await root.start();
    expect(screen.getByTestId('splash').textContent).toBe('/quarn');
    expect(document.documentElement.dataset.kinletReady).toBeUndefined();
    await act(async () => answer(STORED));
    await advance();
    expect(screen.getByTestId('roster')).toBeTruthy();
    expect(screen.getAllByTestId('roster-row').map((r) => [r.dataset.handle, r.dataset.status])).toEqual([
      ['bo', 'active'],
      ['cy', 'away'],
    ]);
    expect(document.documentElement.dataset.kinletReady).toBe('1');
    // The stored sign-in is the backend's; the handle remembered in the page is only for a start without one.
    expect(getItem).not.toHaveBeenCalledWith(HANDLE_KEY);
    expect(requestsTo(root.bridge, 'GET', '/api/messages')[0]?.headers?.Authorization).toBe('Bearer tok-al');
    getItem.mockRestore();
  });

  it('resumes a remembered handle when the service issues a token', async () => {
    root.rememberHandle(() => json(200, { token: 'fresh', handle: 'al' }));
    await root.start();
    expect(screen.getByTestId('main-layout')).toBeTruthy();
    expect(requestsTo(root.bridge, 'GET', '/api/messages')[0]?.headers?.Authorization).toBe('Bearer fresh');
  });

  it('shows the sign-in screen when the remembered handle gets no token', async () => {
    localStorage.setItem('kinlet_handle', 'al');
    await root.start();
    expect(screen.getByTestId('sign-in-screen')).toBeTruthy();
    expect(root.services.client.getHandle()).toBeNull();
    expect(document.documentElement.dataset.kinletReady).toBe('1');
  });

  it('shows the sign-in screen with neither, and polls nothing', async () => {
    await root.start();
    expect(screen.getByTestId('sign-in-button').textContent).toBe('Sign in with GitHub');
    expect(screen.getByText('quarn.test')).toBeTruthy();
    await advance(120_000);
    expect(root.bridge.requests).toHaveLength(0);
    expect(FakeEventSource.instances).toHaveLength(0);
  });

  it('reads a failing start-up check as signed out', async () => {
    root.bridge.commands.check_auth_status = () => Promise.reject('channel closed');
    await root.start();
    expect(screen.getByTestId('sign-in-screen')).toBeTruthy();
  });

  describe('a check that hangs', () => {
    /** A start-up whose backend check or token request never answers until the test says so. */
    function hang(on: 'backend' | 'service'): { answer: () => void } {
      let answer = () => {};
      if (on === 'backend') {
        root.bridge.commands.check_auth_status = () => new Promise((resolve) => (answer = () => resolve(STORED)));
      } else {
        root.rememberHandle(() => new Promise((resolve) => (answer = () => resolve(json(200, { token: 'fresh', handle: 'al' })))));
      }
      return { answer: () => answer() };
    }

    it.each([
      ['backend', 'Still starting', 'The stored sign-in could not be read within 5 s.'],
      ['service', "Can't reach /quarn", 'quarn.test did not answer within 5 s, so your sign-in could not be renewed.'],
    ] as const)('on the %s: the splash gives up after 5 s with the reason, and a late answer still lands', async (on, headline, reason) => {
      const check = hang(on);
      await root.start();
      await advance(4_900);
      expect(screen.queryByTestId('splash-stuck')).toBeNull();
      await advance(100);
      expect(screen.getByTestId('splash-stuck').textContent).toContain(headline);
      expect(screen.getByTestId('splash-reason').textContent).toBe(reason);
      expect(document.documentElement.dataset.kinletReady).toBe('1');
      await act(async () => check.answer());
      await advance();
      expect(screen.getByTestId('main-layout')).toBeTruthy();
    });

    it('tries again on request, or goes to the sign-in screen and ignores the dropped check', async () => {
      const check = hang('service');
      await root.start();
      await advance(5_000);
      fireEvent.click(screen.getByTestId('splash-retry'));
      await advance();
      expect(screen.queryByTestId('splash-stuck')).toBeNull();
      expect(requestsTo(root.bridge, 'POST', '/api/auth/kinlet-token')).toHaveLength(2);
      await advance(5_000);
      fireEvent.click(screen.getByTestId('splash-sign-in'));
      await advance();
      expect(screen.getByTestId('sign-in-screen')).toBeTruthy();
      await act(async () => check.answer());
      await advance();
      expect(screen.getByTestId('sign-in-screen')).toBeTruthy();
    });
  });
});

describe('a sign-in the service no longer knows', () => {
  it('returns to the sign-in screen saying it expired, forgets it, and stops asking', async () => {
    root.auth = STORED;
    localStorage.setItem('kinlet_handle', 'al');
    root.presence = () => json(401, { error: 'token not accepted' });
    root.bridge.fetch = (r) => (new URL(r.url).pathname === '/api/messages' ? json(401, {}) : root.service(r));
    await root.start();
    await advance();
    expect(screen.getByTestId('sign-in-expired').textContent).toBe('Your sign-in has expired. Sign in again to continue.');
    expect(requestsTo(root.bridge, 'POST', '/api/auth/kinlet-token')).toHaveLength(1);
    expect(root.invoked('logout')).toHaveLength(1);
    expect(localStorage.getItem('kinlet_handle')).toBeNull();
    const requests = root.bridge.requests.length;
    await advance(60_000);
    expect(root.bridge.requests).toHaveLength(requests);

    // A new browser sign-in lands in the roster and the line goes.
    root.presence = () => json(200, { active: [{ handle: 'al' }, { handle: 'bo' }] });
    await root.signInThroughTheBrowser();
    expect(screen.getByTestId('roster')).toBeTruthy();
    root.signOutFromMenu();
    await advance();
    expect(screen.queryByTestId('sign-in-expired')).toBeNull();
  });
});

describe('signed-in loops', () => {
  it('publishes presence 3 s after sign-in', async () => {
    root.auth = STORED;
    await root.start();
    expect(requestsTo(root.bridge, 'POST', '/api/presence')).toHaveLength(0);
    await advance(3_000);
    const [body] = requestsTo(root.bridge, 'POST', '/api/presence').map((r) => JSON.parse(r.body ?? ''));
    expect(body).toMatchObject({ username: 'al', workingOn: 'Online via Kinlet', clientName: 'quarn-kinlet', source: 'kinlet' });
  });

  it('signs out to the sign-in screen with every loop stopped', async () => {
    root.auth = STORED;
    localStorage.setItem('kinlet_handle', 'al');
    await root.start();
    const source = FakeEventSource.latest()!;
    fireEvent.click(screen.getAllByTestId('roster-row')[0]!); // into a conversation and back
    fireEvent.click(screen.getByTestId('back'));
    root.signOutFromMenu();
    await advance();
    expect(screen.getByTestId('sign-in-screen')).toBeTruthy();
    expect(localStorage.getItem('kinlet_handle')).toBeNull();
    expect(root.invoked('logout')).toHaveLength(1);
    expect(source.closed).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    const requests = root.bridge.requests.length;
    window.dispatchEvent(new Event('focus'));
    await advance(600_000);
    expect(root.bridge.requests).toHaveLength(requests);
    expect(FakeEventSource.instances).toHaveLength(1);
  });
});

describe('rendering failure', () => {
  function Fragile({ fail }: { fail: boolean }) {
    if (fail) throw new Error('layout exploded');
    return null;
  }

  it('shows "Something went wrong", and "Try again" starts the root afresh from its start-up', async () => {
    const quiet = (event: ErrorEvent) => event.preventDefault();
    window.addEventListener('error', quiet);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    root.auth = STORED;
    const tree = (fail: boolean) => (
      <ErrorBoundary>
        <AppRoot />
        <Fragile fail={fail} />
      </ErrorBoundary>
    );
    const { rerender } = renderWithServices(tree(false), root.services);
    await advance();
    fireEvent.click(screen.getAllByTestId('roster-row')[0]!);
    const source = FakeEventSource.latest()!;
    rerender(tree(true));
    await advance();
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    expect(screen.getByText('layout exploded')).toBeTruthy();
    expect(source.closed).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    rerender(tree(false));
    fireEvent.click(screen.getByText('Try again'));
    expect(screen.getByTestId('splash')).toBeTruthy();
    await advance();
    expect(screen.getByTestId('roster')).toBeTruthy();
    expect(root.invoked('check_auth_status')).toHaveLength(2);
    window.removeEventListener('error', quiet);
    logged.mockRestore();
  });
});
