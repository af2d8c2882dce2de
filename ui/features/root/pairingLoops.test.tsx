import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { CodingDNA } from '../../bridge/commands';
import type { HttpRequest } from '../../bridge/shell';
import type { AppServices } from '../../api/AppServices';
import { createAppServices } from '../../api/createAppServices';
import { advance } from '../../api/testing/advance';
import { FakeEventSource, fakeBridge, json, requestsTo, type FakeBridge } from '../../api/testing/fakeBridge';
import { renderWithServices } from '../../api/testing/services';
import { AppRoot } from './AppRoot';

// The root's pairing, sharing, guest-message and handoff loops, driven through the real root against a
// service answered by the test.

const PROFILE = { active_project: 'api', branch: 'feat-x', model: 'claude-opus-4', session_minutes: 45 } as CodingDNA;

let bridge: FakeBridge;
let services: AppServices;
let pairAnswer: () => ReturnType<typeof json>;
let guestMessages: unknown[];
let handoffs: unknown[];
let acceptAnswer: () => ReturnType<typeof json>;
let declineAnswer: () => ReturnType<typeof json>;
let profile: CodingDNA | null;

function service(request: HttpRequest) {
  const path = new URL(request.url).pathname;
  if (path === '/api/pair' && request.method === 'GET') return pairAnswer();
  if (path === '/api/session/guest' && request.method === 'GET') return json(200, { messages: guestMessages });
  if (path === '/api/session/handoff' && request.method === 'GET') return json(200, { pending: handoffs });
  if (path === '/api/session/handoff') return JSON.parse(request.body ?? '{}').action === 'accept' ? acceptAnswer() : declineAnswer();
  if (path === '/api/v2/presence') return json(200, { active: [{ handle: 'al' }, { handle: 'bo' }] });
  return json(200, {});
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('EventSource', FakeEventSource);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  FakeEventSource.reset();
  localStorage.clear();
  pairAnswer = () => json(200, { paired: true, partner: 'bo' });
  guestMessages = [];
  handoffs = [];
  acceptAnswer = () => json(200, { from: 'bo', context: { summary: 'auth refactor', files_touched: ['a', 'b', 'c', 'd', 'e', 'f', 'g'] } });
  declineAnswer = () => json(500, {});
  profile = PROFILE;
  bridge = fakeBridge(
    {
      check_auth_status: () => ({ authenticated: true, handle: 'al', token: 'tok-al' }),
      logout: () => null,
      check_mcp_status: () => Promise.reject('not in this test'),
      extract_coding_context: () => profile,
      extract_recent_turns: () => [{ role: 'user', text: 'fix the retry' }],
      set_dock_badge: () => null,
      'shell:updater.check': () => null,
      'shell:notifications.permission_state': () => 'denied',
    },
    service,
  );
  services = createAppServices(bridge);
});

afterEach(() => {
  cleanup();
  services.stream.stop();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function start(): Promise<void> {
  renderWithServices(<AppRoot />, services);
  await advance();
}

const shares = () => requestsTo(bridge, 'POST', '/api/session/live');
const stops = () => requestsTo(bridge, 'DELETE', '/api/session/live');

describe('session sharing', () => {
  it('shares at once and every 10 s while paired, with the summary and guest messaging on', async () => {
    await start();
    expect(shares()).toHaveLength(1);
    expect(JSON.parse(shares()[0]?.body ?? '')).toEqual({
      handle: 'al',
      turns: [{ role: 'user', text: 'fix the retry' }],
      project: 'api',
      model: 'claude-opus-4',
      summary: 'api on feat-x (45min)',
      guestEnabled: true,
    });
    await advance(10_000);
    expect(shares()).toHaveLength(2);
  });

  it('stops when a pair read fails and restarts at once with the next good read', async () => {
    await start();
    pairAnswer = () => json(500, {});
    await advance(30_000);
    expect(stops()).toHaveLength(1);
    const sharedBefore = shares().length;
    await advance(20_000);
    expect(shares()).toHaveLength(sharedBefore);
    pairAnswer = () => json(200, { paired: true, partner: 'bo' });
    await advance(10_000);
    expect(shares()).toHaveLength(sharedBefore + 1);
  });

  it('sends nothing on a tick without a coding profile', async () => {
    profile = null;
    await start();
    await advance(10_000);
    expect(shares()).toHaveLength(0);
  });

  it('takes the session down before signing out', async () => {
    await start();
    fireEvent.click(screen.getByTestId('roster-title'));
    fireEvent.click(screen.getByTestId('sign-out'));
    fireEvent.click(screen.getByTestId('sign-out-confirm'));
    await advance();
    expect(stops()).toHaveLength(1);
    expect(stops()[0]?.url).toContain('handle=al');
    expect(bridge.invoke.mock.calls.map(([name]) => name)).toContain('logout');
  });
});

describe('going live', () => {
  it('sends the session into the room as it happens, shows who watches, and stops with Stop Live', async () => {
    let turns = [
      { role: 'user', text: 'fix the retry' },
      { role: 'assistant', text: 'Looking at it.' },
    ];
    bridge.commands.extract_recent_turns = () => turns;
    const fallback = bridge.fetch;
    bridge.fetch = (request) => {
      const body = JSON.parse(request.body ?? '{}') as Record<string, unknown>;
      if (new URL(request.url).pathname === '/api/watch' && body.action === 'start') return json(200, { roomId: 'room-1' });
      return fallback(request);
    };
    const chunks = () =>
      requestsTo(bridge, 'POST', '/api/watch')
        .map((r) => JSON.parse(r.body ?? '{}') as Record<string, unknown>)
        .filter((b) => b.action === 'chunk')
        .map((b) => [b.roomId, b.content]);
    await start();
    fireEvent.click(screen.getByTestId('roster-title'));
    fireEvent.click(screen.getByTestId('menu-go-live'));
    await advance();
    expect(chunks()).toEqual([['room-1', '› fix the retry\n\nLooking at it.\n']]);

    const room = FakeEventSource.instances.find((s) => s.url.endsWith('/api/watch/stream?room=room-1'))!;
    act(() => room.send('viewers', { count: 2 }));
    expect(screen.getByTestId('live-viewers').textContent).toBe('2 watching');

    await advance(4_000);
    expect(chunks()).toHaveLength(1);
    turns = [...turns, { role: 'user', text: 'ship it' }];
    await advance(4_000);
    expect(chunks().at(-1)).toEqual(['room-1', '› ship it\n']);

    fireEvent.click(screen.getByTestId('roster-title'));
    fireEvent.click(screen.getByTestId('menu-stop-live'));
    await advance();
    expect(room.closed).toBe(true);
    turns = [...turns, { role: 'assistant', text: 'Shipped.' }];
    await advance(8_000);
    expect(chunks()).toHaveLength(2);
    expect(screen.queryByTestId('live-viewers')).toBeNull();
  });
});

describe('the guest-message toast', () => {
  it('first polls 5 s after pairing, shows the newest cut at 60 once, and each new pending message once', async () => {
    guestMessages = [
      { id: '1', from: 'cy', message: 'older' },
      { id: '2', from: 'bo', message: 'y'.repeat(70) },
    ];
    await start();
    expect(requestsTo(bridge, 'GET', '/api/session/guest')).toHaveLength(0);
    await advance(5_000);
    expect(screen.getByTestId('guest-toast').textContent).toBe(`@bo: ${'y'.repeat(60)}`);
    // Still pending (no screen has shown them), but already told: no toast again.
    await advance(5_000);
    expect(screen.queryByTestId('guest-toast')).toBeNull();
    await advance(10_000);
    expect(screen.queryByTestId('guest-toast')).toBeNull();
    guestMessages = [...guestMessages, { id: '3', from: 'bo', message: 'still there?' }];
    await advance(5_000);
    expect(screen.getByTestId('guest-toast').textContent).toBe('@bo: still there?');
    expect(requestsTo(bridge, 'GET', '/api/session/guest').every((r) => !r.url.includes('ack'))).toBe(true);
  });

  it("opens the partner's session on a click", async () => {
    guestMessages = [{ id: '1', from: 'bo', message: 'look' }];
    await start();
    await advance(5_000);
    fireEvent.click(screen.getByTestId('guest-toast'));
    await advance();
    expect(screen.getByTestId('session-view')).toBeTruthy();
    expect(screen.queryByTestId('guest-toast')).toBeNull();
  });
});

describe('handoffs', () => {
  beforeEach(() => {
    handoffs = [
      { handoffId: 'h1', from: 'bo', summary: 'auth refactor' },
      { handoffId: 'h2', from: 'cy', summary: 'flaky test' },
    ];
  });

  it('keeps a row whose accept fails, and shows the accepted card when it succeeds', async () => {
    acceptAnswer = () => json(500, {});
    await start();
    fireEvent.click(screen.getAllByTestId('handoff-accept')[0]!);
    await advance();
    expect(screen.getAllByTestId('handoff-row')).toHaveLength(2);
    expect(screen.queryByTestId('handoff-accepted')).toBeNull();

    acceptAnswer = () => json(200, { from: 'bo', context: { summary: 'auth refactor', files_touched: ['a', 'b', 'c', 'd', 'e', 'f', 'g'] } });
    fireEvent.click(screen.getAllByTestId('handoff-accept')[0]!);
    await advance();
    expect(screen.getAllByTestId('handoff-row')).toHaveLength(1);
    expect(screen.getByTestId('handoff-accepted').textContent).toContain('Handoff accepted from @bo');
    expect(screen.getByTestId('handoff-files').textContent).toBe('Files: a, b, c, d, e +2 more');
    expect(screen.queryByTestId('handoff-stuck')).toBeNull();
    fireEvent.click(screen.getByTestId('handoff-accepted'));
    expect(screen.queryByTestId('handoff-accepted')).toBeNull();
  });

  it('removes a skipped row whatever the answer, until the next read brings the service list back', async () => {
    await start();
    fireEvent.click(screen.getAllByTestId('handoff-skip')[1]!);
    await advance();
    expect(screen.getAllByTestId('handoff-row')).toHaveLength(1);
    expect(JSON.parse(requestsTo(bridge, 'POST', '/api/session/handoff')[0]?.body ?? '')).toEqual({ action: 'decline', handoffId: 'h2', handle: 'al' });
    await advance(30_000);
    expect(screen.getAllByTestId('handoff-row')).toHaveLength(2);
  });
});
