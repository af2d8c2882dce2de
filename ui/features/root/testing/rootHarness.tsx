// The whole app root inside its error boundary, over a fake bridge and fake timers, for the tests that
// drive it end to end. The backend reports the sign-in in `auth`; the service answers presence and
// call signals as each test sets them, and has one thread with unread messages.
import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';

import type { AuthStatus } from '../../../bridge/commands';
import type { HttpRequest, HttpResponse } from '../../../bridge/shell';
import type { AppServices } from '../../../api/AppServices';
import { createAppServices } from '../../../api/createAppServices';
import { advance } from '../../../api/testing/advance';
import { FakeEventSource, fakeBridge, json, requestsTo, type FakeBridge } from '../../../api/testing/fakeBridge';
import { renderWithServices } from '../../../api/testing/services';
import { AppRoot } from '../AppRoot';
import { ErrorBoundary } from '../ErrorBoundary';

const SIGNED_OUT: AuthStatus = { authenticated: false, handle: null, token: null };
export const STORED: AuthStatus = { authenticated: true, handle: 'al', token: 'tok-al' };

export class RootHarness {
  bridge!: FakeBridge;
  services!: AppServices;
  /** console.warn, silenced; tests read what the root warned about. */
  warn!: ReturnType<typeof vi.spyOn>;
  /** What the backend reports as the stored sign-in, on every check. */
  auth: AuthStatus = SIGNED_OUT;
  /** The service's answers to a presence read, a call check and a call signal. */
  presence!: () => HttpResponse;
  callCheck!: () => HttpResponse;
  callSignal!: (body: Record<string, unknown>) => HttpResponse;

  /** The service as the test has set it; a test that replaces `bridge.fetch` can fall back to it. */
  readonly service = (request: HttpRequest): HttpResponse => {
    const path = new URL(request.url).pathname;
    if (path === '/api/call/signal' && request.method === 'GET') return this.callCheck();
    if (path === '/api/call/signal') return this.callSignal(JSON.parse(request.body ?? '{}') as Record<string, unknown>);
    if (path === '/api/v2/presence') return this.presence();
    if (path === '/api/messages' && request.method === 'GET') return json(200, { threads: [{ with: 'bo', unread: 2 }] });
    if (path === '/api/auth/kinlet-token') return json(403, { error: 'no proof' });
    return json(200, {});
  };

  setUp(): void {
    vi.useFakeTimers();
    vi.stubGlobal('EventSource', FakeEventSource);
    this.warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    FakeEventSource.reset();
    localStorage.clear();
    delete document.documentElement.dataset.kinletReady;
    this.auth = SIGNED_OUT;
    this.callCheck = () => json(200, { success: true, incoming: false });
    this.callSignal = () => json(200, { success: true });
    this.presence = () => json(200, { active: [{ handle: 'al' }, { handle: 'bo', workingOn: 'api on feat-x' }], away: [{ handle: 'cy' }] });
    this.bridge = fakeBridge(
      {
        check_auth_status: () => this.auth,
        start_login: () => 'https://quarn.test/auth/github?port=4242',
        logout: () => null,
        check_mcp_status: () => Promise.reject('not in this test'),
        extract_coding_context: () => null,
        'shell:opener.open_url': () => null,
        'shell:updater.check': () => null,
        'shell:window.set_size': () => null,
      },
      this.service,
    );
    this.services = createAppServices(this.bridge);
  }

  tearDown(): void {
    cleanup();
    this.services.stream.stop();
    vi.unstubAllGlobals();
    this.warn.mockRestore();
    vi.useRealTimers();
  }

  /** Renders the root and lets its start-up run. */
  async start(): Promise<void> {
    renderWithServices(
      <ErrorBoundary>
        <AppRoot />
      </ErrorBoundary>,
      this.services,
    );
    await advance();
  }

  /** Remembers the handle `al` from an earlier run, and answers its token request with `answer`. */
  rememberHandle(answer: () => HttpResponse | Promise<HttpResponse>): void {
    localStorage.setItem('kinlet_handle', 'al');
    const base = this.bridge.fetch;
    this.bridge.fetch = (r) => (r.url.endsWith('/api/auth/kinlet-token') ? answer() : base(r));
  }

  /** From the sign-in screen, a browser sign-in as `al` that lands, with the service as the test set it. */
  async signInThroughTheBrowser(): Promise<void> {
    fireEvent.click(screen.getByTestId('sign-in-button'));
    this.bridge.fetch = this.service;
    this.auth = { authenticated: true, handle: 'al', token: 'tok-new' };
    await advance(2_000);
  }

  signOutFromMenu(): void {
    fireEvent.click(screen.getByTestId('roster-title'));
    fireEvent.click(screen.getByTestId('sign-out'));
    fireEvent.click(screen.getByTestId('sign-out-confirm'));
  }

  /** The calls of the bridge command `name`, in order. */
  invoked(name: string): unknown[][] {
    return this.bridge.invoke.mock.calls.filter(([n]) => n === name);
  }

  presenceReads(): number {
    return requestsTo(this.bridge, 'GET', '/api/v2/presence').length;
  }
}

/** A harness set up afresh before each test of the calling file and torn down after it. */
export function rootHarness(): RootHarness {
  const root = new RootHarness();
  beforeEach(() => root.setUp());
  afterEach(() => root.tearDown());
  return root;
}
