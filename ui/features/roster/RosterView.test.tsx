import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { HttpRequest } from '../../bridge/shell';
import { person } from '../../presence/testing/people';
import type { AppServices } from '../../api/AppServices';
import { createAppServices } from '../../api/createAppServices';
import type { PresenceRecord, ThreadSummary } from '../../api/records';
import { fakeBridge, json, requestsTo, type FakeBridge } from '../../api/testing/fakeBridge';
import { renderWithServices } from '../../api/testing/services';
import { renderedColor } from '../../theme/testing/stylesheet';
import { RosterView, type RosterProps } from './RosterView';

let bridge: FakeBridge;
let services: AppServices;
let onUserClick: ReturnType<typeof vi.fn<(handle: string) => void>>;

function service(request: HttpRequest) {
  const path = new URL(request.url).pathname;
  if (path === '/api/suggestions') return json(200, { success: true, suggestions: [{ handle: 'newbie', online: true, reasons: ['Both use Go', 'Also on auth', 'third'] }, { handle: 'p0' }] });
  if (path === '/api/invites/my') return json(200, { codes: [{ status: 'available', share_url: 'https://quarn.test/i/abc' }] });
  return json(404, {});
}

beforeEach(() => {
  // Moods read the local hour: a run after midnight would put everyone "in late night mode".
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2026, 5, 10, 14, 0));
  bridge = fakeBridge(
    {
      set_dock_badge: () => null,
      'shell:notifications.permission_state': () => 'granted',
      'shell:notifications.show': () => null,
    },
    service,
  );
  bridge.settings.agentHandles = ['Quarn-Bot'];
  services = createAppServices(bridge);
  services.client.setHandle('me');
  onUserClick = vi.fn();
});

afterEach(() => {
  vi.useRealTimers();
  cleanup();
  services.stream.stop();
});

const builders = (n: number, fields: Parameters<typeof person>[1] = {}) =>
  Array.from({ length: n }, (_, i) => person(`p${i}`, { meta: { tech_stack: ['Go'], model: 'claude-opus-4', streak_days: 4 }, ...fields }));

function props(users: PresenceRecord[], extra: Partial<RosterProps> = {}): RosterProps {
  return { handle: 'me', users: [person('me'), ...users], sessions: [], threads: [], presenceError: false, pairedWith: null, isLive: false, onUserClick, ...extra };
}

async function show(p: RosterProps) {
  const view = renderWithServices(<RosterView {...p} />, services);
  await act(async () => {});
  return view;
}

const headings = () => screen.queryAllByTestId('section-heading').map((h) => h.textContent);

describe('modes by the number of others', () => {
  it.each([
    [4, { search: null, chips: false, suggested: false, inviteLine: true }],
    [5, { search: null, chips: true, suggested: true, inviteLine: false }],
    [8, { search: 'Search 8 builders…  ( / )', chips: true, suggested: true, inviteLine: false }],
  ])('%s others', async (n, expected) => {
    await show(props(builders(n)));
    expect({
      search: screen.queryByTestId('roster-search')?.getAttribute('placeholder') ?? null,
      chips: screen.queryAllByTestId('row-chips').length > 0,
      suggested: screen.queryByTestId('section-suggested') !== null,
      inviteLine: screen.queryByTestId('invite-line') !== null,
    }).toEqual(expected);
    expect(requestsTo(bridge, 'GET', '/api/suggestions')).toHaveLength(expected.suggested ? 1 : 0);
  });

  it('suggests only people not already on the roster, with two reasons', async () => {
    await show(props(builders(5)));
    const rows = screen.getAllByTestId('suggested-row');
    expect(rows.map((r) => r.textContent)).toEqual(['newbieBoth use Go · Also on auth']);
    fireEvent.click(rows[0]!);
    expect(onUserClick).toHaveBeenCalledWith('newbie');
  });
});

describe('sections', () => {
  it('heads online people only when another section is there; agents always', async () => {
    await show(props(builders(2)));
    expect(headings()).toEqual([]);
    cleanup();
    await show(props([...builders(2), person('gone', { status: 'away' }), person('quarn-bot')]));
    expect(headings()).toEqual(['Online · 2', 'Away · 1', 'Agents · 1']);
  });

  it('never names a synthetic account, not even in the banner', async () => {
    await show(props([person('bo'), person('SYNTH-ship', { meta: { phase: 'shipping', session_minutes: 300 } })], { threads: [{ with: 'synth-ship', unread: 3 }] }));
    expect(screen.getAllByTestId('roster-row').map((r) => r.dataset.handle)).toEqual(['bo']);
    expect(screen.getByTestId('roster-banner').textContent).toBe('Just you and one other builder');
    expect(screen.queryByTestId('unread-total')).toBeNull();
  });

  it('takes the head count down when the last other person leaves', async () => {
    const view = await show(props([person('bo')]));
    expect(screen.getByTestId('roster-banner').getAttribute('aria-hidden')).toBe('false');
    view.rerender(<RosterView {...props([])} />);
    await act(async () => {});
    expect(screen.getByTestId('roster-banner').getAttribute('aria-hidden')).toBe('true');
  });

  it('never lists a roster person under Recent, and cuts Recent at five with a toggle', async () => {
    const threads: ThreadSummary[] = [
      { with: 'p0', unread: 1, lastMessage: { from: 'p0', body: 'ping', created_at: '2026-06-10T10:00:00Z' } },
      { with: 'gone', unread: 0 },
      ...['r1', 'r2', 'r3', 'r4', 'r5', 'r6'].map((h) => ({ with: h, unread: 0 })),
    ];
    await show(props([...builders(1), person('gone', { status: 'away' })], { threads }));
    const recent = () => screen.getAllByTestId('recent-row').map((r) => r.dataset.handle);
    expect(recent()).toEqual(['r1', 'r2', 'r3', 'r4', 'r5']);
    fireEvent.click(screen.getByTestId('recent-toggle'));
    expect(recent()).toEqual(['r1', 'r2', 'r3', 'r4', 'r5', 'r6']);
    expect(screen.getByTestId('recent-toggle').textContent).toBe('Show less');
    expect(within(screen.getByTestId('section-online')).getByTestId('row-subtitle').textContent).toBe('ping');
  });

  it('shows sessions of people not present, under the owner otherwise, and never the user’s own', async () => {
    const session = (parent: string) => ({ handle: `${parent}-s`, parent, type: 'session' as const, status: 'active' as const, turnCount: 3, updatedAt: null, guestEnabled: true, badge: '🧠', displayName: parent });
    const onSession = vi.fn();
    await show(props(builders(1), { sessions: [session('p0'), session('ghost'), session('me')], onSession }));
    expect(screen.getAllByTestId('session-row').map((r) => r.dataset.parent)).toEqual(['p0', 'ghost']);
    expect(headings()).toEqual(['Sessions']);
    fireEvent.click(screen.getAllByTestId('session-row')[1]!);
    expect(onSession).toHaveBeenCalledWith('ghost');
  });
});

describe('search', () => {
  it('filters as the user types, says when nothing matches, and keeps the partner card', async () => {
    const users = [...builders(7), person('eve', { meta: { tech_stack: ['Elixir'] } }), person('pal')];
    await show(props(users, { pairedWith: 'pal' }));
    expect(screen.getByTestId('paired-card')).toBeTruthy();
    const field = screen.getByTestId('roster-search') as HTMLInputElement;
    fireEvent.change(field, { target: { value: ' ELIX ' } });
    expect(screen.getAllByTestId('roster-row').map((r) => r.dataset.handle)).toEqual(['eve']);
    fireEvent.change(field, { target: { value: ' Zig ' } });
    expect(screen.getByTestId('no-match').textContent).toBe('No builders match “Zig”');
    expect(screen.getByTestId('paired-card')).toBeTruthy();
  });

  it('jumps in with "/", opens the first match on Enter and clears on Escape', async () => {
    await show(props([...builders(7), person('quarn-bot')]));
    const field = screen.getByTestId('roster-search') as HTMLInputElement;
    fireEvent.keyDown(document.body, { key: '/' });
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'quarn' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onUserClick).toHaveBeenLastCalledWith('quarn-bot');
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    act(() => void field.dispatchEvent(escape));
    expect(field.value).toBe('');
    expect(document.activeElement).not.toBe(field);
    // Taken by the search, so the window does not hide on the same key.
    expect(escape.defaultPrevented).toBe(true);
  });
});

describe('order under the pointer', () => {
  const order = () => screen.getAllByTestId('roster-row').map((row) => row.dataset.handle);

  it.each([
    ['the pointer is over the list', (list: HTMLElement) => fireEvent.mouseEnter(list), (list: HTMLElement) => fireEvent.mouseLeave(list)],
    ['a row has focus', (list: HTMLElement) => fireEvent.focus(list.querySelector('[role="button"]')!), (list: HTMLElement) => fireEvent.blur(list.querySelector('[role="button"]')!)],
  ])('keeps the shown order while %s and applies the new one after', async (_, enter, leave) => {
    const view = await show(props([person('ann'), person('bob')]));
    expect(order()).toEqual(['ann', 'bob']);
    const list = screen.getByTestId('roster-list');
    enter(list);
    view.rerender(<RosterView {...props([person('ann'), person('bob', { isLive: true }), person('cy', { isLive: true })])} />);
    expect(order()).toEqual(['ann', 'bob', 'cy']);
    leave(list);
    expect(order()).toEqual(['bob', 'cy', 'ann']);
  });
});

describe('keyboard', () => {
  it('makes rows, the compact toggle and the menu title Tab stops that act on Enter', async () => {
    const onCompact = vi.fn();
    await show(props(builders(2), { onCompact }));
    const row = screen.getAllByTestId('roster-row')[0]!;
    for (const control of [row, screen.getByTestId('compact'), screen.getByTestId('roster-title')]) {
      expect([control.getAttribute('role'), control.tabIndex]).toEqual(['button', 0]);
    }
    fireEvent.keyDown(row, { key: 'Enter' });
    expect(onUserClick).toHaveBeenCalledWith(row.dataset.handle);
    fireEvent.keyDown(screen.getByTestId('compact'), { key: 'Enter' });
    expect(onCompact).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(screen.getByTestId('roster-title'), { key: ' ' });
    expect(screen.getByTestId('roster-menu')).toBeTruthy();
  });

  it('asks before signing out: Cancel keeps the user signed in, the confirmation signs out', async () => {
    const onSignOut = vi.fn();
    await show(props(builders(1), { onSignOut, handle: 'a-rather-long-handle-for-a-narrow-menu' }));
    fireEvent.click(screen.getByTestId('roster-title'));
    fireEvent.click(screen.getByTestId('sign-out'));
    expect(screen.getByTestId('sign-out-question').textContent).toContain('Sign out of @a-rather-long-handle-for-a-narrow-menu?');
    expect(document.activeElement).toBe(screen.getByTestId('sign-out-cancel'));
    fireEvent.click(screen.getByTestId('sign-out-cancel'));
    expect(screen.queryByTestId('roster-menu')).toBeNull();
    fireEvent.click(screen.getByTestId('roster-title'));
    expect(screen.queryByTestId('sign-out-question')).toBeNull();
    expect(onSignOut).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('sign-out'));
    fireEvent.click(screen.getByTestId('sign-out-confirm'));
    expect(onSignOut).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId('roster-menu')).toBeNull();
  });

  it('closes the open menu on Escape, keeping the window, and on a press outside it', async () => {
    await show(props(builders(2), { onSignOut: vi.fn() }));
    fireEvent.click(screen.getByTestId('roster-title'));
    fireEvent.mouseDown(screen.getByTestId('sign-out'));
    expect(screen.getByTestId('roster-menu')).toBeTruthy();
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    act(() => void screen.getByTestId('roster-menu').dispatchEvent(escape));
    expect([screen.queryByTestId('roster-menu'), escape.defaultPrevented]).toEqual([null, true]);

    fireEvent.click(screen.getByTestId('roster-title'));
    fireEvent.mouseDown(screen.getAllByTestId('roster-row')[0]!);
    expect(screen.queryByTestId('roster-menu')).toBeNull();
    // With the menu closed, Escape is the page's to leave alone again.
    const later = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    document.body.dispatchEvent(later);
    expect(later.defaultPrevented).toBe(false);
  });

  it('names each row for a screen reader: who, whether online, what they do, what waits', async () => {
    await show(props([person('bo', { meta: { tech_stack: ['Go', 'Rust'] } }), person('cy', { status: 'away' })], { threads: [{ with: 'bo', unread: 2 }] }));
    expect(screen.getAllByTestId('roster-row').map((r) => r.getAttribute('aria-label'))).toEqual(['bo, online, Go and Rust, 2 unread messages', 'cy, away']);
    expect(screen.getByTestId('unread-total').getAttribute('aria-label')).toBe('2 unread messages');
  });

  it('leaves Enter on a chip inside a row to the chip', async () => {
    await show(props(builders(1)));
    const row = screen.getByTestId('roster-row');
    fireEvent.keyDown(row.querySelector('[data-testid="row-chips"]') ?? row.firstElementChild!, { key: 'Enter' });
    expect(onUserClick).not.toHaveBeenCalled();
  });
});

describe('partner card', () => {
  it('carries the unread messages and the pair actions', async () => {
    const onUnpair = vi.fn();
    const onCall = vi.fn();
    const threads = [{ with: 'pal', unread: 2, lastMessage: { from: 'me', body: 'see you', created_at: '2026-06-10T10:00:00Z' } }];
    await show(props([person('pal')], { pairedWith: 'pal', threads, onUnpair, onCall }));
    const card = screen.getByTestId('paired-card');
    expect(within(card).getByTestId('paired-message').textContent).toBe('Message (2)');
    expect(card.textContent).toContain('You: see you');
    fireEvent.click(within(card).getByText('Call'));
    fireEvent.click(within(card).getByTestId('paired-end'));
    expect([onCall.mock.calls, onUnpair.mock.calls.length]).toEqual([[['pal']], 1]);
    expect(screen.queryAllByTestId('roster-row')).toHaveLength(0);
  });

  it('offers to watch the partner while they are live', async () => {
    const onWatch = vi.fn();
    await show(props([person('pal', { isLive: true, roomId: 'room-9' })], { pairedWith: 'pal', onWatch }));
    fireEvent.click(within(screen.getByTestId('paired-card')).getByTestId('paired-watch'));
    expect(onWatch).toHaveBeenCalledWith('room-9', 'pal');
  });

  it('stays when the partner goes offline, with Message and Unpair but no call to place', async () => {
    const onUnpair = vi.fn();
    const threads = [{ with: 'pal', unread: 1, lastMessage: { from: 'pal', body: 'brb', created_at: '2026-06-10T10:00:00Z' } }];
    await show(props([person('other')], { pairedWith: 'pal', threads, onUnpair, onCall: vi.fn() }));
    const card = screen.getByTestId('paired-card');
    expect(within(card).getByTestId('paired-activity').textContent).toBe('Offline');
    expect(within(card).queryByTestId('paired-call')).toBeNull();
    fireEvent.click(within(card).getByTestId('paired-message'));
    fireEvent.click(within(card).getByTestId('paired-end'));
    expect([onUserClick.mock.calls, onUnpair.mock.calls.length]).toEqual([[['pal']], 1]);
    // Their conversation is on the card, not under Recent as well.
    expect(screen.queryByTestId('recent-row')).toBeNull();
  });

  it('says in the sign-out question that signing out ends the pairing', async () => {
    await show(props([person('pal')], { pairedWith: 'pal', onSignOut: vi.fn() }));
    fireEvent.click(screen.getByTestId('roster-title'));
    fireEvent.click(screen.getByTestId('sign-out'));
    expect(screen.getByTestId('sign-out-pairing').textContent).toBe('This ends your pairing with @pal.');
  });
});

describe('empty and unreachable', () => {
  it('welcomes a user with nobody around and shows the invite address', async () => {
    await show(props([]));
    expect(screen.getByTestId('invite-address').textContent).toBe('quarn.test/i/abc');
    fireEvent.click(screen.getByTestId('say-hi'));
    expect(onUserClick).toHaveBeenCalledWith('tamsel');
  });

  it('says the service is unreachable only when there is nothing to show', async () => {
    await show(props([], { presenceError: true }));
    expect(screen.getByTestId('roster-error').textContent).toBe("Can't reach /quarnCheck your connection — reconnecting automatically.");
  });

  it('greys every presence dot of a stale list and says when the next try is', async () => {
    const tryNow = vi.fn();
    const reconnect = { nextTryAt: () => Date.now() + 2_500, trying: () => false, tryNow };
    const green = 'rgb(34, 197, 94)';
    const grey = 'rgb(85, 85, 85)';
    for (const [presenceError, dot, strip] of [[false, green, false], [true, grey, true]] as const) {
      cleanup();
      await show(props([person('pal'), ...builders(5)], { presenceError, reconnect, pairedWith: 'pal' }));
      const dots = screen.getAllByTestId('status-dot').map((d) => renderedColor(d.style.background));
      expect(new Set(dots)).toEqual(new Set([dot]));
      expect(dots.length).toBeGreaterThanOrEqual(7); // the partner, five rows and the suggestion
      expect(screen.queryByTestId('reconnecting') !== null).toBe(strip);
    }
    expect(screen.getByTestId('reconnecting-text').textContent).toBe('Reconnecting… next try in 3 s');
    fireEvent.click(screen.getByTestId('reconnect-now'));
    expect(tryNow).toHaveBeenCalledTimes(1);
    cleanup();
    await show(props([], { presenceError: true, reconnect }));
    expect(screen.getByTestId('roster-error').textContent).toContain('Reconnecting… next try in 3 s');
  });
});

describe('badge and notifications', () => {
  const unread = (n: number, body = 'hello'): ThreadSummary[] => [
    { with: 'bo', unread: n, lastMessage: { from: 'bo', body, created_at: '2026-06-10T10:00:00Z' } },
    { with: 'synth-x', unread: 5 },
  ];
  const notified = () => bridge.invoke.mock.calls.filter(([name]) => name === 'shell:notifications.show').map(([, args]) => args);
  const badges = () => bridge.invoke.mock.calls.filter(([name]) => name === 'set_dock_badge').map(([, args]) => args?.count);

  it('takes what is unread at start as the baseline and notifies each rise', async () => {
    const base = props([person('bo')], { threads: unread(1) });
    const view = await show(base);
    view.rerender(<RosterView {...base} threads={unread(1)} />);
    await act(async () => {});
    expect(notified()).toEqual([]);
    view.rerender(<RosterView {...base} threads={unread(2, 'x'.repeat(130))} />);
    await act(async () => {});
    expect(notified()).toEqual([{ title: '@bo', body: 'x'.repeat(120), extra: { thread: 'bo', from: 'bo' } }]);
    view.rerender(<RosterView {...base} threads={unread(0)} />);
    await act(async () => {});
    view.rerender(<RosterView {...base} threads={unread(1)} />);
    await act(async () => {});
    expect(notified()).toHaveLength(2);
    expect(badges()).toEqual([1, 1, 2, 0, 1]);
  });

  it('opens the conversation of a clicked notification', async () => {
    await show(props([person('bo')]));
    act(() => bridge.emit('notification-clicked', { thread: 'bo', from: 'bo' }));
    expect(onUserClick).toHaveBeenCalledWith('bo');
  });
});

describe('long rosters', () => {
  /** IntersectionObserver as the page has it; the test says when the sentinel comes into reach. */
  class ReachObserver {
    static latest: ReachObserver | null = null;
    constructor(readonly report: (entries: Array<{ isIntersecting: boolean }>) => void) {
      ReachObserver.latest = this;
    }
    observe() {}
    disconnect() {}
  }

  it('draws sixty rows, then sixty more each time the end comes into reach', async () => {
    vi.stubGlobal('IntersectionObserver', ReachObserver);
    try {
      await show(props(builders(100, { meta: {} })));
      expect(screen.getAllByTestId('roster-row')).toHaveLength(60);
      expect(screen.getByTestId('roster-more')).toBeTruthy();
      act(() => ReachObserver.latest!.report([{ isIntersecting: true }]));
      expect(screen.getAllByTestId('roster-row')).toHaveLength(100);
      expect(screen.queryByTestId('roster-more')).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
