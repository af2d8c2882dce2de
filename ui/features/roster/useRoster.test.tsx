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

  it('reads only what changed since its last version, and the whole list again after a failed read', async () => {
    const asked: (string | null)[] = [];
    const answers: ReturnType<typeof json>[] = [
      json(200, { version: 'v1', active: [{ handle: 'al' }, { handle: 'bo' }], away: [{ handle: 'cy' }] }),
      json(200, { full: false, version: 'v2', since: 'v1', active: [{ handle: 'dee' }], left: ['cy'] }),
      json(400, { error: 'since must be a version from an earlier presence answer' }),
      json(200, { full: true, version: 'w1', active: [{ handle: 'al' }, { handle: 'eve' }] }),
    ];
    presence = () => answers.shift() ?? json(200, { full: false, version: 'w1', since: 'w1' });
    bridge.fetch = (r) => {
      if (new URL(r.url).pathname === '/api/v2/presence') asked.push(new URL(r.url).searchParams.get('since'));
      return service(r);
    };
    const rows = () => screen.getAllByTestId('roster-row').map((r) => r.dataset.handle).sort();
    await start();
    expect(rows()).toEqual(['bo', 'cy']);
    await advance(6_000);
    expect(rows()).toEqual(['bo', 'dee']);
    await advance(6_000); // refused: the rows stay, and the next read asks for the whole list
    expect(rows()).toEqual(['bo', 'dee']);
    await advance(6_000);
    expect(rows()).toEqual(['eve']);
    await advance(6_000);
    expect(rows()).toEqual(['eve']);
    expect(asked).toEqual([null, 'v1', 'v2', null, 'w1']);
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
