import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { AppServices } from '../../api/AppServices';
import { createAppServices } from '../../api/createAppServices';
import { advance } from '../../api/testing/advance';
import { FakeEventSource, fakeBridge, json, requestsTo, type FakeBridge } from '../../api/testing/fakeBridge';
import { renderWithServices } from '../../api/testing/services';
import { resetPageVisibility, setPageVisibility } from '../../api/testing/visibility';
import type { HttpRequest } from '../../bridge/shell';
import { renderedColor } from '../../theme/testing/stylesheet';
import { RosterView } from './RosterView';
import { useRoster } from './useRoster';

// The roster's lists as the root runs them: polled while signed in, refreshed by the message stream's
// live notices, shown by the roster view.

let bridge: FakeBridge;
let services: AppServices;
let presence: () => ReturnType<typeof json>;

function service(request: HttpRequest) {
  const path = new URL(request.url).pathname;
  if (path === '/api/v2/presence') return presence();
  if (path === '/api/messages' && request.method === 'GET') return json(200, { threads: [{ with: 'bo', unread: 2 }] });
  return json(200, {});
}

/** The roster feature for `handle`, as the root shows it; signed out, only whether the lists are stale. */
function Roster({ handle }: { handle: string | null }) {
  const roster = useRoster(handle);
  if (!handle) return <div data-testid="signed-out" data-stale={String(roster.presenceError)} />;
  return (
    <RosterView {...roster} handle={handle} isLive={false} pairedWith={null} onUserClick={() => {}} />
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('EventSource', FakeEventSource);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  FakeEventSource.reset();
  presence = () => json(200, { active: [{ handle: 'al' }, { handle: 'bo', workingOn: 'api on feat-x' }], away: [{ handle: 'cy' }] });
  bridge = fakeBridge({ check_auth_status: () => ({ authenticated: true, handle: 'al', token: 'tok-al' }) }, service);
  services = createAppServices(bridge);
});

afterEach(() => {
  cleanup();
  services.stream.stop();
  resetPageVisibility();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/** Signs in as al with the backend's stored sign-in, as the root's start-up does, and shows the roster. */
async function start() {
  await services.client.checkAuth();
  const view = renderWithServices(<Roster handle="al" />, services);
  await advance();
  return view;
}

const presenceReads = () => requestsTo(bridge, 'GET', '/api/v2/presence').length;

describe('the roster while signed in', () => {
  it('keeps the earlier roster when a presence read fails, and shows the failure only with nothing to show', async () => {
    presence = () => json(503, {});
    bridge.fetch = (r) => (new URL(r.url).pathname === '/api/messages' ? json(200, { threads: [] }) : service(r));
    await start();
    expect(screen.getByTestId('roster-error').textContent).toContain("Can't reach /quarn");
    presence = () => json(200, { active: [{ handle: 'al' }, { handle: 'bo' }], away: [{ handle: 'cy' }] });
    bridge.fetch = service;
    await advance(6_000);
    expect(screen.queryByTestId('roster-error')).toBeNull();
    expect(screen.getAllByTestId('roster-row')).toHaveLength(2);
    presence = () => json(503, {});
    await advance(6_000);
    expect(screen.getAllByTestId('roster-row')).toHaveLength(2);
    expect(screen.queryByTestId('roster-error')).toBeNull();
    presence = () => json(200, { active: [{ handle: 'dee' }] });
    await advance(6_000);
    expect(screen.getAllByTestId('roster-row').map((r) => r.dataset.handle)).toEqual(['dee']);
    expect(screen.getByTestId('unread-total').textContent).toBe('2');
  });

  it('says it is reconnecting over a stale list with grey dots, counts down to the next try, and comes back live', async () => {
    await start();
    const dot = () => renderedColor(screen.getAllByTestId('roster-row')[0]!.querySelector<HTMLElement>('[data-testid="status-dot"]')!.style.background);
    expect(dot()).toBe('rgb(34, 197, 94)');
    expect(screen.queryByTestId('reconnecting')).toBeNull();
    presence = () => json(503, {});
    await advance(6_000);
    expect(screen.getByTestId('reconnecting-text').textContent).toBe('Reconnecting… next try in 6 s');
    expect(dot()).toBe('rgb(85, 85, 85)');
    expect(renderedColor(screen.getByTestId('online-dot').style.background)).toBe('rgb(85, 85, 85)');
    await advance(2_000);
    expect(screen.getByTestId('reconnecting-text').textContent).toBe('Reconnecting… next try in 4 s');
    const before = presenceReads();
    presence = () => new Promise(() => {}) as never; // the next read hangs: "trying now"
    fireEvent.click(screen.getByTestId('reconnect-now'));
    expect(presenceReads()).toBe(before + 1);
    expect(screen.getByTestId('reconnecting-text').textContent).toBe('Reconnecting… trying now');
    expect((screen.getByTestId('reconnect-now') as HTMLButtonElement).disabled).toBe(true);
    presence = () => json(200, { active: [{ handle: 'al' }, { handle: 'bo' }] });
    await advance(4_000);
    expect(screen.queryByTestId('reconnecting')).toBeNull();
    expect(dot()).toBe('rgb(34, 197, 94)');
  });

  it('polls every 6 s, only every fourth tick while hidden, and at once when shown again', async () => {
    await start();
    expect(presenceReads()).toBe(1);
    await advance(6_000);
    expect(presenceReads()).toBe(2);
    setPageVisibility('hidden');
    await advance(6_000); // first hidden tick polls
    expect(presenceReads()).toBe(3);
    await advance(18_000);
    expect(presenceReads()).toBe(3);
    await advance(6_000);
    expect(presenceReads()).toBe(4);
    await advance(48_000);
    expect(presenceReads()).toBe(6);
    setPageVisibility('visible');
    await advance();
    expect(presenceReads()).toBe(7);
    window.dispatchEvent(new Event('focus'));
    await advance();
    expect(presenceReads()).toBe(8);
  });

  it('opens the message stream with the token and polls at once on a live notice', async () => {
    await start();
    const source = FakeEventSource.latest()!;
    expect(source.url).toBe('https://quarn.test/api/v2/messages/stream?token=tok-al');
    source.open();
    const before = presenceReads();
    source.send('live', { handle: 'bo', roomId: 'r1' });
    await advance();
    expect(presenceReads()).toBe(before + 1);
  });

  it('drops a roster answer that arrives after sign-out', async () => {
    const view = await start();
    let late!: () => void;
    presence = () => new Promise((resolve) => (late = () => resolve(json(503, {})))) as never;
    await advance(6_000);
    view.rerender(<Roster handle={null} />);
    await advance();
    await act(async () => late());
    await advance();
    expect(screen.getByTestId('signed-out').dataset.stale).toBe('false');
  });
});
