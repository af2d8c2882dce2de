import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { AuthStatus, McpStatus } from '../../bridge/commands';
import type { HttpRequest } from '../../bridge/shell';
import type { AppServices } from '../../api/AppServices';
import { createAppServices } from '../../api/createAppServices';
import { advance } from '../../api/testing/advance';
import { FakeEventSource, fakeBridge, json, requestsTo, type FakeBridge } from '../../api/testing/fakeBridge';
import { renderWithServices } from '../../api/testing/services';
import { AppRoot } from './AppRoot';
import { ErrorBoundary } from './ErrorBoundary';

const SIGNED_OUT: AuthStatus = { authenticated: false, handle: null, token: null };
const STORED: AuthStatus = { authenticated: true, handle: 'al', token: 'tok-al' };

let bridge: FakeBridge;
let services: AppServices;
let presence: () => ReturnType<typeof json>;
let auth: AuthStatus;
let warn: ReturnType<typeof vi.spyOn>;
let callCheck: () => ReturnType<typeof json>;
let callSignal: (body: Record<string, unknown>) => ReturnType<typeof json>;

function service(request: HttpRequest) {
  const path = new URL(request.url).pathname;
  if (path === '/api/call/signal' && request.method === 'GET') return callCheck();
  if (path === '/api/call/signal') return callSignal(JSON.parse(request.body ?? '{}') as Record<string, unknown>);
  if (path === '/api/v2/presence') return presence();
  if (path === '/api/messages' && request.method === 'GET') return json(200, { threads: [{ with: 'bo', unread: 2 }] });
  if (path === '/api/auth/kinlet-token') return json(403, { error: 'no proof' });
  return json(200, {});
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('EventSource', FakeEventSource);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  FakeEventSource.reset();
  localStorage.clear();
  delete document.documentElement.dataset.kinletReady;
  auth = SIGNED_OUT;
  callCheck = () => json(200, { success: true, incoming: false });
  callSignal = () => json(200, { success: true });
  presence = () => json(200, { active: [{ handle: 'al' }, { handle: 'bo', workingOn: 'api on feat-x' }], away: [{ handle: 'cy' }] });
  bridge = fakeBridge(
    {
      check_auth_status: () => auth,
      start_login: () => 'https://quarn.test/auth/github?port=4242',
      logout: () => null,
      check_mcp_status: () => Promise.reject('not in this test'),
      extract_coding_context: () => null,
      'shell:opener.open_url': () => null,
      'shell:updater.check': () => null,
      'shell:window.set_size': () => null,
    },
    service,
  );
  services = createAppServices(bridge);
});

afterEach(() => {
  cleanup();
  services.stream.stop();
  vi.unstubAllGlobals();
  warn.mockRestore();
  vi.useRealTimers();
});

async function start(): Promise<void> {
  renderWithServices(
    <ErrorBoundary>
      <AppRoot />
    </ErrorBoundary>,
    services,
  );
  await advance();
}

function signOutFromMenu(): void {
  fireEvent.click(screen.getByTestId('roster-title'));
  fireEvent.click(screen.getByTestId('sign-out'));
  fireEvent.click(screen.getByTestId('sign-out-confirm'));
}

function invoked(name: string): unknown[][] {
  return bridge.invoke.mock.calls.filter(([n]) => n === name);
}

function presenceReads(): number {
  return requestsTo(bridge, 'GET', '/api/v2/presence').length;
}

describe('start-up', () => {
  it('shows the splash, then the roster for a stored sign-in without reading local storage', async () => {
    const getItem = vi.spyOn(Storage.prototype, 'getItem');
    let answer!: (status: AuthStatus) => void;
    bridge.commands.check_auth_status = () => new Promise((resolve) => (answer = resolve));
    await start();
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
    expect(getItem).not.toHaveBeenCalled();
    expect(requestsTo(bridge, 'GET', '/api/messages')[0]?.headers?.Authorization).toBe('Bearer tok-al');
    getItem.mockRestore();
  });

  it('resumes a remembered handle when the service issues a token', async () => {
    localStorage.setItem('kinlet_handle', 'al');
    const base = bridge.fetch;
    bridge.fetch = (r) => (r.url.endsWith('/api/auth/kinlet-token') ? json(200, { token: 'fresh', handle: 'al' }) : base(r));
    await start();
    expect(screen.getByTestId('main-layout')).toBeTruthy();
    expect(requestsTo(bridge, 'GET', '/api/messages')[0]?.headers?.Authorization).toBe('Bearer fresh');
  });

  it('shows the sign-in screen when the remembered handle gets no token', async () => {
    localStorage.setItem('kinlet_handle', 'al');
    await start();
    expect(screen.getByTestId('sign-in-screen')).toBeTruthy();
    expect(services.client.getHandle()).toBeNull();
    expect(document.documentElement.dataset.kinletReady).toBe('1');
  });

  it('shows the sign-in screen with neither, and polls nothing', async () => {
    await start();
    expect(screen.getByTestId('sign-in-button').textContent).toBe('Sign in with GitHub');
    expect(screen.getByText('quarn.test')).toBeTruthy();
    await advance(120_000);
    expect(bridge.requests).toHaveLength(0);
    expect(FakeEventSource.instances).toHaveLength(0);
  });

  it('reads a failing start-up check as signed out', async () => {
    bridge.commands.check_auth_status = () => Promise.reject('channel closed');
    await start();
    expect(screen.getByTestId('sign-in-screen')).toBeTruthy();
  });

  describe('a check that hangs', () => {
    /** A start-up whose backend check or token request never answers until the test says so. */
    function hang(on: 'backend' | 'service'): { answer: () => void } {
      let answer = () => {};
      if (on === 'backend') {
        bridge.commands.check_auth_status = () => new Promise((resolve) => (answer = () => resolve(STORED)));
      } else {
        localStorage.setItem('kinlet_handle', 'al');
        const base = bridge.fetch;
        bridge.fetch = (r) =>
          r.url.endsWith('/api/auth/kinlet-token')
            ? new Promise((resolve) => (answer = () => resolve(json(200, { token: 'fresh', handle: 'al' }))))
            : base(r);
      }
      return { answer: () => answer() };
    }

    it.each([
      ['backend', 'Still starting', 'The stored sign-in could not be read within 5 s.'],
      ['service', "Can't reach /quarn", 'quarn.test did not answer within 5 s, so your sign-in could not be renewed.'],
    ] as const)('on the %s: the splash gives up after 5 s with the reason, and a late answer still lands', async (on, headline, reason) => {
      const check = hang(on);
      await start();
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
      await start();
      await advance(5_000);
      fireEvent.click(screen.getByTestId('splash-retry'));
      await advance();
      expect(screen.queryByTestId('splash-stuck')).toBeNull();
      expect(requestsTo(bridge, 'POST', '/api/auth/kinlet-token')).toHaveLength(2);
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
    auth = STORED;
    localStorage.setItem('kinlet_handle', 'al');
    presence = () => json(401, { error: 'token not accepted' });
    bridge.fetch = (r) => (new URL(r.url).pathname === '/api/messages' ? json(401, {}) : service(r));
    await start();
    await advance();
    expect(screen.getByTestId('sign-in-expired').textContent).toBe('Your sign-in has expired. Sign in again to continue.');
    expect(requestsTo(bridge, 'POST', '/api/auth/kinlet-token')).toHaveLength(1);
    expect(invoked('logout')).toHaveLength(1);
    expect(localStorage.getItem('kinlet_handle')).toBeNull();
    const requests = bridge.requests.length;
    await advance(60_000);
    expect(bridge.requests).toHaveLength(requests);

    // A new browser sign-in lands in the roster and the line goes.
    fireEvent.click(screen.getByTestId('sign-in-button'));
    presence = () => json(200, { active: [{ handle: 'al' }, { handle: 'bo' }] });
    bridge.fetch = service;
    auth = { authenticated: true, handle: 'al', token: 'tok-new' };
    await advance(2_000);
    expect(screen.getByTestId('roster')).toBeTruthy();
    signOutFromMenu();
    await advance();
    expect(screen.queryByTestId('sign-in-expired')).toBeNull();
  });
});

describe('signed-in loops', () => {
  it('publishes presence 3 s after sign-in', async () => {
    auth = STORED;
    await start();
    expect(requestsTo(bridge, 'POST', '/api/presence')).toHaveLength(0);
    await advance(3_000);
    const [body] = requestsTo(bridge, 'POST', '/api/presence').map((r) => JSON.parse(r.body ?? ''));
    expect(body).toMatchObject({ username: 'al', workingOn: 'Online via Kinlet', clientName: 'quarn-kinlet', source: 'kinlet' });
  });

  it('signs out to the sign-in screen with every loop stopped', async () => {
    auth = STORED;
    localStorage.setItem('kinlet_handle', 'al');
    await start();
    const source = FakeEventSource.latest()!;
    fireEvent.click(screen.getAllByTestId('roster-row')[0]!); // into a conversation and back
    fireEvent.click(screen.getByTestId('back'));
    signOutFromMenu();
    await advance();
    expect(screen.getByTestId('sign-in-screen')).toBeTruthy();
    expect(localStorage.getItem('kinlet_handle')).toBeNull();
    expect(invoked('logout')).toHaveLength(1);
    expect(source.closed).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    const requests = bridge.requests.length;
    window.dispatchEvent(new Event('focus'));
    await advance(600_000);
    expect(bridge.requests).toHaveLength(requests);
    expect(FakeEventSource.instances).toHaveLength(1);
  });
});

describe('browser sign-in', () => {
  it('waits for the browser, marks 90 s, keeps one poll across retries and lands a late completion', async () => {
    await start();
    const checksAtStart = invoked('check_auth_status').length;
    fireEvent.click(screen.getByTestId('sign-in-button'));
    await advance();
    const button = screen.getByTestId('sign-in-button') as HTMLButtonElement;
    expect(button.textContent).toBe('Waiting for browser...');
    expect(button.disabled).toBe(true);
    expect(invoked('shell:opener.open_url')).toEqual([['shell:opener.open_url', { url: 'https://quarn.test/auth/github?port=4242' }]]);

    await advance(89_999);
    expect(screen.queryByTestId('sign-in-hint')).toBeNull();
    await advance(1);
    expect(button.textContent).toBe('Try signing in again');
    expect(button.disabled).toBe(false);
    expect(screen.getByTestId('sign-in-hint').textContent).toBe(
      "Didn't finish in your browser? Reopen the sign-in tab, or click above to retry.",
    );
    expect(invoked('check_auth_status').length - checksAtStart).toBe(45);

    fireEvent.click(button); // retry: a fresh mark, the same poll
    await advance(60_000);
    expect(button.textContent).toBe('Waiting for browser...');
    expect(invoked('start_login')).toHaveLength(2);
    expect(invoked('check_auth_status').length - checksAtStart).toBe(75);
    await advance(30_000);
    expect(button.textContent).toBe('Try signing in again');

    auth = STORED; // finished in the browser after the mark, without another click
    await advance(2_000);
    expect(screen.getByTestId('main-layout')).toBeTruthy();
    expect(localStorage.getItem('kinlet_handle')).toBe('al');
    const checks = invoked('check_auth_status').length;
    await advance(20_000);
    expect(invoked('check_auth_status')).toHaveLength(checks);
  });

  it('reaches the roster within 2 s of completing in the browser', async () => {
    await start();
    fireEvent.click(screen.getByTestId('sign-in-button'));
    await advance(500);
    auth = STORED;
    await advance(1_500);
    expect(screen.getByTestId('main-layout')).toBeTruthy();
    expect(FakeEventSource.instances).toHaveLength(1);
  });

  it('waits out the mark when the sign-in cannot start', async () => {
    bridge.commands.start_login = () => Promise.reject('Failed to start login server: address in use');
    await start();
    fireEvent.click(screen.getByTestId('sign-in-button'));
    await advance(1_000);
    expect(screen.getByTestId('sign-in-button').textContent).toBe('Waiting for browser...');
    await advance(89_000);
    expect(screen.getByTestId('sign-in-button').textContent).toBe('Try signing in again');
  });
});

describe('setup banner', () => {
  function mcp(status: McpStatus) {
    bridge.commands.check_mcp_status = () => status;
  }
  const INSTALLED = { installed: true, npx_available: true, config_path: '/h/.claude.json' };
  const FAILED = { installed: false, npx_available: true, config_path: null };
  const NO_NODE = { installed: false, npx_available: false, config_path: null };

  it('shows the green form, which goes away by itself after 10 s', async () => {
    auth = STORED;
    mcp(INSTALLED);
    await start();
    expect(screen.getByTestId('setup-banner').textContent).toBe('MCP active — restart Claude Code to connect');
    await advance(9_999);
    expect(screen.queryByTestId('setup-banner')).not.toBeNull();
    await advance(1);
    expect(screen.queryByTestId('setup-banner')).toBeNull();
  });

  it('is dismissed by a click and hidden on every screen but the roster', async () => {
    auth = STORED;
    mcp(NO_NODE);
    await start();
    expect(screen.getByTestId('setup-banner').textContent).toBe('Install Node.js for terminal integration');
    expect(screen.queryByText('Try again')).toBeNull();
    fireEvent.click(screen.getAllByTestId('roster-row')[0]!);
    expect(screen.queryByTestId('setup-banner')).toBeNull();
    fireEvent.click(screen.getByTestId('back'));
    fireEvent.click(screen.getByTestId('setup-banner'));
    expect(invoked('shell:opener.open_url')).toEqual([['shell:opener.open_url', { url: 'https://nodejs.test' }]]);
  });

  it('turns green after a successful "Try again", then dismisses itself', async () => {
    auth = STORED;
    mcp(FAILED);
    bridge.commands.install_mcp = () => {
      mcp(INSTALLED);
      return { success: true, message: 'ok', config_path: '/h/.claude.json' };
    };
    await start();
    expect(screen.getByTestId('setup-banner').textContent).toBe('MCP setup failedTry again');
    fireEvent.click(screen.getByText('Try again'));
    await advance();
    expect(screen.getByTestId('setup-banner').textContent).toBe('MCP active — restart Claude Code to connect');
    await advance(10_000);
    expect(screen.queryByTestId('setup-banner')).toBeNull();
  });

  it('keeps the red form when the retry fails', async () => {
    auth = STORED;
    mcp(FAILED);
    bridge.commands.install_mcp = () => Promise.reject('cannot write config');
    await start();
    fireEvent.click(screen.getByText('Try again'));
    await advance();
    expect(warn).toHaveBeenCalledWith('MCP retry error:', 'cannot write config');
    expect(screen.getByTestId('setup-banner').textContent).toBe('MCP setup failed: cannot write configTry again');
  });

  it('reads a failed status once more shortly after, catching a registration that finished late', async () => {
    auth = STORED;
    mcp(FAILED);
    await start();
    expect(screen.getByTestId('setup-banner').textContent).toBe('MCP setup failedTry again');
    mcp(INSTALLED);
    await advance(5_000);
    expect(screen.getByTestId('setup-banner').textContent).toBe('MCP active — restart Claude Code to connect');
    await advance(60_000);
    expect(invoked('check_mcp_status')).toHaveLength(2);
  });
});

describe('update banner', () => {
  it('offers the release on every screen and installs and restarts on a click', async () => {
    auth = STORED;
    bridge.commands['shell:updater.check'] = () => ({ version: '0.6.0', notes: '', date: '' });
    bridge.commands['shell:updater.download_and_install'] = () => null;
    bridge.commands['shell:process.restart'] = () => null;
    await start();
    expect(screen.getByTestId('update-banner').textContent).toBe('v0.6.0 available — click to install');
    fireEvent.click(screen.getAllByTestId('roster-row')[0]!);
    fireEvent.click(screen.getByTestId('update-banner'));
    await advance();
    expect(bridge.invoke.mock.calls.map(([n]) => n).filter((n) => String(n).startsWith('shell:updater') || n === 'shell:process.restart')).toEqual([
      'shell:updater.check',
      'shell:updater.check',
      'shell:updater.download_and_install',
      'shell:process.restart',
    ]);
  });

  it('is not offered on the sign-in screen, nor when the check fails', async () => {
    bridge.commands['shell:updater.check'] = () => ({ version: '0.6.0', notes: '', date: '' });
    await start();
    expect(screen.queryByTestId('update-banner')).toBeNull();
    cleanup();
    auth = STORED;
    bridge.commands['shell:updater.check'] = () => Promise.reject('offline');
    await start();
    expect(screen.queryByTestId('update-banner')).toBeNull();
  });
});

describe('compact strip', () => {
  it('shrinks to the strip of online peers and expands back to the screen and window size shown before', async () => {
    auth = STORED;
    bridge.commands['shell:updater.check'] = () => ({ version: '0.6.0', notes: '', date: '' });
    const width = vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(410);
    const height = vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(640);
    await start();
    fireEvent.click(screen.getByTestId('compact'));
    await advance();
    expect(invoked('shell:window.set_size').at(-1)).toEqual(['shell:window.set_size', { width: 56, height: 500 }]);
    expect(screen.queryByTestId('update-banner')).toBeNull();
    const peers = screen.getAllByTestId('compact-peer');
    expect(peers.map((p) => p.getAttribute('title'))).toEqual(['@bo: api on feat-x']);
    expect(peers[0]!.getAttribute('src')).toBe('https://github.com/bo.png?size=48');
    const before = presenceReads();
    await advance(6_000);
    expect(presenceReads()).toBe(before + 1);
    fireEvent.click(screen.getByTestId('compact-expand'));
    await advance();
    expect(invoked('shell:window.set_size').at(-1)).toEqual(['shell:window.set_size', { width: 410, height: 640 }]);
    expect(screen.getByTestId('roster')).toBeTruthy();
    expect(screen.getByTestId('update-banner')).toBeTruthy();
    width.mockRestore();
    height.mockRestore();
  });

  it('greys the faces of a stale list and expands with Enter on its way back', async () => {
    auth = STORED;
    await start();
    fireEvent.click(screen.getByTestId('compact'));
    await advance();
    expect(screen.getByTestId('compact-peer').style.filter).toBe('');
    presence = () => json(503, {});
    await advance(6_000);
    expect(screen.getByTestId('compact-peer').style.filter).toBe('grayscale(1)');
    fireEvent.keyDown(screen.getByTestId('compact-expand'), { key: 'Enter' });
    await advance();
    expect(screen.getByTestId('roster')).toBeTruthy();
    expect(screen.getByTestId('reconnecting')).toBeTruthy();
  });

  it('opens expanded when the last run left the window strip-narrow, and leaves other sizes alone', async () => {
    auth = STORED;
    for (const [width, resized] of [[56, true], [300, false]] as const) {
      cleanup();
      bridge.invoke.mockClear();
      const spy = vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(width);
      await start();
      expect(invoked('shell:window.set_size')).toEqual(resized ? [['shell:window.set_size', { width: 320, height: 500 }]] : []);
      spy.mockRestore();
    }
  });

  it('opens the conversation of a clicked peer and tolerates a refused resize', async () => {
    auth = STORED;
    bridge.commands['shell:window.set_size'] = () => Promise.reject('no window');
    await start();
    fireEvent.click(screen.getByTestId('compact'));
    await advance();
    fireEvent.click(screen.getByTestId('compact-peer'));
    await advance();
    expect(screen.getByTestId('conversation').dataset.with).toBe('bo');
    expect(warn).toHaveBeenCalledWith('resizeWindow error:', 'no window');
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
    auth = STORED;
    const tree = (fail: boolean) => (
      <ErrorBoundary>
        <AppRoot />
        <Fragile fail={fail} />
      </ErrorBoundary>
    );
    const { rerender } = renderWithServices(tree(false), services);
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
    expect(invoked('check_auth_status')).toHaveLength(2);
    window.removeEventListener('error', quiet);
    logged.mockRestore();
  });
});

describe('incoming calls', () => {
  const ringing = (callId: string, from: string) => () => json(200, { success: true, incoming: true, callId, from });
  const checks = () => requestsTo(bridge, 'GET', '/api/call/signal').length;
  const banner = () => screen.queryByTestId('incoming-call-text')?.textContent ?? null;

  async function signedIn(): Promise<void> {
    auth = STORED;
    await start();
    await advance();
  }

  it('asks every 10 s, restarting with each change of screen type; a newer call replaces the banner', async () => {
    await signedIn();
    expect(checks()).toBe(0);
    await advance(9_000);
    // Opening a conversation restarts the count: the first check comes 10 s after the change.
    fireEvent.click(screen.getAllByTestId('roster-row')[0]!);
    await advance(9_000);
    expect(checks()).toBe(0);
    await advance(1_000);
    expect(checks()).toBe(1);
    expect(banner()).toBeNull();

    callCheck = ringing('c1', 'bo');
    await advance(10_000);
    expect(banner()).toBe('@bo is calling');
    // An answer of none leaves the banner as it was.
    callCheck = () => json(200, { success: true, incoming: false });
    await advance(10_000);
    expect(banner()).toBe('@bo is calling');
    callCheck = ringing('c2', 'cy');
    await advance(10_000);
    expect(banner()).toBe('@cy is calling');
    expect(screen.getByTestId('main-layout').children[1]?.getAttribute('data-testid')).toBe('incoming-call');
  });

  it('keeps the banner when Decline does not go out, and clears it when it does', async () => {
    await signedIn();
    callCheck = ringing('c1', 'bo');
    await advance(10_000);
    const declines: unknown[] = [];
    callSignal = () => {
      throw new Error('connection refused');
    };
    fireEvent.click(screen.getByTestId('incoming-decline'));
    await advance();
    expect(banner()).toBe('@bo is calling');
    callSignal = (body) => {
      declines.push(body);
      return json(200, { success: true });
    };
    fireEvent.click(screen.getByTestId('incoming-decline'));
    await advance();
    expect(declines).toEqual([{ action: 'reject', callId: 'c1', from: 'al' }]);
    expect(banner()).toBeNull();
  });

  it('answers on the call screen, where nothing is announced, and checks again 10 s after returning', async () => {
    await signedIn();
    callCheck = ringing('c1', 'bo');
    await advance(10_000);
    // No WebRTC engine answers in this page: the call fails to connect, which is all this test needs.
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fireEvent.click(screen.getByTestId('incoming-answer'));
    await advance();
    expect(screen.getByTestId('call-view')).toBeTruthy();
    expect(screen.getByTestId('call-error').textContent).toBe('Failed to connect call');
    expect(screen.queryByTestId('incoming-call')).toBeNull();
    const before = checks();
    await advance(30_000);
    expect(checks()).toBe(before);

    fireEvent.click(screen.getByTestId('call-end'));
    await advance();
    expect(screen.getByTestId('roster')).toBeTruthy();
    await advance(9_999);
    expect(checks()).toBe(before);
    await advance(1);
    expect(checks()).toBe(before + 1);
  });
});
