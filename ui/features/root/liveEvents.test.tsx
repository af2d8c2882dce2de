import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import type { HttpRequest, HttpResponse } from '../../bridge/shell';
import { advance } from '../../api/testing/advance';
import { FakeEventSource, json, requestsTo } from '../../api/testing/fakeBridge';
import { resetPageVisibility, setPageVisibility } from '../../api/testing/visibility';
import { STORED, rootHarness } from './testing/rootHarness';

// The root reacting to the stream's pair, call, guest-message and handoff events: what shows at once,
// what each action sends, and which reads run only while no stream is open.

const root = rootHarness();

type Route = (request: HttpRequest) => HttpResponse;

/** Signs in with the service answering `routes` ("METHOD /path") and the harness's defaults. */
async function signedIn(routes: Record<string, Route> = {}, openStream = true): Promise<void> {
  root.bridge.fetch = (r) => routes[`${r.method} ${new URL(r.url).pathname}`]?.(r) ?? root.service(r);
  root.bridge.commands['shell:notifications.permission_state'] = () => 'granted';
  root.bridge.commands['shell:notifications.show'] = () => null;
  root.bridge.commands.set_dock_badge = () => null;
  root.auth = STORED;
  await root.start();
  await advance();
  if (openStream) await streamOpens();
}

async function streamOpens(): Promise<void> {
  await act(async () => FakeEventSource.latest()!.open());
  await advance();
}

async function streamFails(): Promise<void> {
  await act(async () => FakeEventSource.latest()!.fail());
  await advance();
}

async function emit(name: string, data: unknown): Promise<void> {
  await act(async () => FakeEventSource.latest()!.send(name, data));
  await advance();
}

const text = (testId: string) => screen.queryByTestId(testId)?.textContent ?? null;
const pairPosts = () => requestsTo(root.bridge, 'POST', '/api/pair').map((r) => JSON.parse(r.body ?? '{}') as Record<string, unknown>);
const row = (handle: string) => document.querySelector(`[data-testid="roster-row"][data-handle="${handle}"]`) as HTMLElement;
const shown = () => root.invoked('shell:notifications.show').map(([, request]) => request);

describe('pairing from the stream', () => {
  it('shows a request at once; Accept pairs, and the paired card follows', async () => {
    await signedIn({ 'POST /api/pair': () => json(200, { paired: true, partner: 'bo', mode: 'coding' }) });
    await emit('pair', { paired: false, request: true, from: 'bo', mode: 'coding' });
    expect(text('pair-request-text')).toBe('@bo wants to pair');
    fireEvent.click(screen.getByTestId('pair-accept'));
    await advance();
    expect(pairPosts()).toEqual([{ handle: 'al', partner: 'bo', action: 'start', mode: 'coding' }]);
    expect(screen.getByTestId('paired-card')).toBeTruthy();
    expect(screen.queryByTestId('pair-request')).toBeNull();
  });

  it('shows the newest request as a banner on other screens, where Accept pairs too', async () => {
    await signedIn({ 'POST /api/pair': () => json(200, { paired: true, partner: 'cy' }) });
    fireEvent.click(row('bo'));
    await advance();
    await emit('pair', { paired: false, request: true, from: 'bo' });
    await emit('pair', { paired: false, request: true, from: 'cy' });
    expect(text('pair-request-banner')).toContain('@cy wants to pair · 1 more');
    fireEvent.click(screen.getByTestId('pair-request-banner-accept'));
    await advance();
    expect(pairPosts()).toEqual([{ handle: 'al', partner: 'cy', action: 'start', mode: 'coding' }]);
    expect(screen.queryByTestId('pair-request-banner')).toBeNull();
  });

  it('Decline removes the request at once and tells the service; the asker cancelling removes it too', async () => {
    await signedIn();
    await emit('pair', { paired: false, request: true, from: 'bo' });
    await emit('pair', { paired: false, request: true, from: 'cy' });
    expect(screen.getAllByTestId('pair-request').map((c) => c.dataset.from)).toEqual(['cy', 'bo']);
    fireEvent.click(screen.getAllByTestId('pair-decline')[0]!);
    await advance();
    expect(pairPosts()).toEqual([{ handle: 'al', action: 'decline', partner: 'cy' }]);
    await emit('pair', { paired: false, cancelled: true, from: 'bo' });
    expect(screen.queryByTestId('pair-request')).toBeNull();
  });

  it.each([
    ['waits for the answer', () => json(200, { paired: false, pending: true, partner: 'bo' }), 'Asked @bo to pair…', 'Cancel'],
    ['shows why the service refused', () => json(409, { paired: false, message: '@bo is pairing with someone else right now.' }), '@bo is pairing with someone else right now.', 'Dismiss'],
  ])('asking %s', async (_name, answer, words, button) => {
    let release: () => void = () => {};
    const answered = new Promise<void>((resolve) => (release = resolve));
    await signedIn({ 'POST /api/pair': () => answered.then(answer) as unknown as HttpResponse });
    fireEvent.click(row('bo').querySelector('[data-testid="row-pair"]')!);
    await advance();
    expect(text('pair-asked-text')).toBe('Asked @bo to pair…');
    release();
    await advance();
    expect(text('pair-asked-text')).toBe(words);
    expect(text('pair-asked-cancel')).toBe(button);
    // One request at a time: Pair is offered again only once the request is refused.
    expect(document.querySelectorAll('[data-testid="row-pair"]').length > 0).toBe(button === 'Dismiss');
  });

  it('Cancel takes the request back; a decline from the asked side clears it', async () => {
    await signedIn({ 'POST /api/pair': (r) => (JSON.parse(r.body ?? '{}').action === 'start' ? json(200, { paired: false, pending: true }) : json(200, {})) });
    fireEvent.click(row('bo').querySelector('[data-testid="row-pair"]')!);
    await advance();
    fireEvent.click(screen.getByTestId('pair-asked-cancel'));
    await advance();
    expect(screen.queryByTestId('pair-asked')).toBeNull();
    expect(pairPosts().map((p) => p.action)).toEqual(['start', 'stop']);

    fireEvent.click(row('bo').querySelector('[data-testid="row-pair"]')!);
    await advance();
    await emit('pair', { paired: false, declined: true, from: 'cy' });
    expect(text('pair-asked-text')).toBe('Asked @bo to pair…');
    await emit('pair', { paired: false, declined: true, from: 'bo' });
    expect(screen.queryByTestId('pair-asked')).toBeNull();
  });

  it('reads again when a request arrives while a read is on its way, rather than losing the request', async () => {
    const held: Array<() => void> = [];
    await signedIn({
      'GET /api/pair': () => new Promise<HttpResponse>((resolve) => held.push(() => resolve(json(200, { paired: false })))) as unknown as HttpResponse,
    });
    // The start-up read is still waiting; the request arrives; then the read answers from before it.
    await emit('pair', { paired: false, request: true, from: 'bo' });
    held.shift()!();
    await advance();
    expect(text('pair-request-text')).toBe('@bo wants to pair');
    expect(requestsTo(root.bridge, 'GET', '/api/pair').length).toBeGreaterThan(1);
  });

  it('shows a request on the compact strip too, where a click opens the roster to answer it', async () => {
    await signedIn();
    fireEvent.click(screen.getByTestId('compact'));
    await advance();
    await emit('pair', { paired: false, request: true, from: 'bo' });
    expect(screen.getByTestId('compact-pair-request').getAttribute('aria-label')).toBe('@bo wants to pair');
    fireEvent.click(screen.getByTestId('compact-pair-request'));
    await advance();
    expect(text('pair-request-text')).toBe('@bo wants to pair');
  });

  it.each([
    ['hidden', 1],
    ['visible', 0],
  ] as const)('notifies a request while the window is %s: %i notification', async (visibility, notices) => {
    await signedIn();
    setPageVisibility(visibility);
    try {
      await emit('pair', { paired: false, request: true, from: 'bo' });
      await emit('pair', { paired: false, request: true, from: 'bo' });
    } finally {
      resetPageVisibility();
    }
    expect(shown()).toEqual(Array(notices).fill({ title: '@bo', body: '@bo wants to pair', extra: { thread: 'bo', from: 'bo' } }));
  });

  it('restores the state from a read at start and whenever the stream opens again, and ignores broken events', async () => {
    let status: unknown = { paired: false, pendingWith: 'bo', requests: [{ from: 'cy', mode: 'coding', at: '2026-12-16T10:00:00Z' }] };
    await signedIn({ 'GET /api/pair': () => json(200, status) });
    expect(text('pair-asked-text')).toBe('Asked @bo to pair…');
    expect(text('pair-request-text')).toBe('@cy wants to pair');
    for (const broken of [{ paired: true }, { paired: 'no', from: 'bo' }, { paired: false, request: true, from: 7 }, '{oops', 'null']) {
      await emit('pair', broken);
    }
    expect(text('pair-request-text')).toBe('@cy wants to pair');
    expect(screen.queryByTestId('paired-card')).toBeNull();

    await streamFails();
    status = { paired: false };
    const reads = requestsTo(root.bridge, 'GET', '/api/pair').length;
    await advance(1_000);
    await streamOpens();
    expect(requestsTo(root.bridge, 'GET', '/api/pair').length).toBe(reads + 1);
    expect(screen.queryByTestId('pair-request')).toBeNull();
    expect(screen.queryByTestId('pair-asked')).toBeNull();
    await advance(90_000);
    expect(requestsTo(root.bridge, 'GET', '/api/pair').length).toBe(reads + 1);
  });
});

describe('calls from the stream', () => {
  const checks = () => requestsTo(root.bridge, 'GET', '/api/call/signal').length;

  it('rings from the event, checks only while the stream is down and once when it opens', async () => {
    await signedIn();
    expect(checks()).toBe(1);
    await advance(60_000);
    expect(checks()).toBe(1);
    await emit('call', { callId: 'c1', from: 'bo', video: false, at: '2026-12-16T10:00:00Z' });
    expect(text('incoming-call-text')).toBe('@bo is calling');
    await streamFails();
    await advance(10_000);
    // The check no longer lists the call: its banner goes.
    expect(text('incoming-call-text')).toBeNull();
    expect(checks()).toBe(2);
  });

  it('a cancelled call leaves "Missed call from @bo" until the conversation is opened', async () => {
    await signedIn();
    await emit('call', { callId: 'c1', from: 'bo' });
    await emit('call_ended', { callId: 'c0', from: 'bo', reason: 'cancelled' });
    expect(text('incoming-call-text')).toBe('@bo is calling');
    await emit('call_ended', { callId: 'c1', from: 'bo', reason: 'cancelled' });
    expect(screen.queryByTestId('incoming-call')).toBeNull();
    expect(row('bo').querySelector('[data-testid="missed-call"]')?.textContent).toContain('Missed call from @bo');
    expect(shown()).toEqual([{ title: '@bo', body: 'Missed call from @bo', extra: { thread: 'bo', from: 'bo' } }]);
    // A late replay of the ring brings no banner back.
    await emit('call', { callId: 'c1', from: 'bo' });
    expect(screen.queryByTestId('incoming-call')).toBeNull();

    fireEvent.click(row('bo'));
    await advance();
    fireEvent.click(screen.getByTestId('back'));
    await advance();
    expect(row('bo').querySelector('[data-testid="missed-call"]')).toBeNull();
  });

  it('a hang-up ends the ringing without a missed call; broken events change nothing', async () => {
    await signedIn();
    for (const broken of [{ from: 'bo' }, { callId: 'c1' }, { callId: ['c1'], from: 'bo' }, 'nope']) await emit('call', broken);
    expect(screen.queryByTestId('incoming-call')).toBeNull();
    await emit('call', { callId: 'c1', from: 'bo' });
    await emit('call_ended', { from: 'bo', reason: 'cancelled' });
    expect(text('incoming-call-text')).toBe('@bo is calling');
    await emit('call_ended', { callId: 'c1', from: 'bo', reason: 'hangup' });
    expect(screen.queryByTestId('incoming-call')).toBeNull();
    expect(screen.queryByTestId('missed-call')).toBeNull();
  });
});

describe('notices while the window is hidden', () => {
  it('tells a call with Answer, which answers it; a guest message and a handoff once each', async () => {
    await signedIn({
      'GET /api/pair': () => json(200, { paired: true, partner: 'bo' }),
      'GET /api/session/handoff': () => json(200, { pending: [] }),
    });
    setPageVisibility('hidden');
    try {
      await emit('call', { callId: 'c1', from: 'bo' });
      await emit('call', { callId: 'c1', from: 'bo' });
      await emit('guest_message', { id: 'g1', from: 'bo', message: 'look at the retry' });
      await emit('guest_message', { id: 'g1', from: 'bo', message: 'look at the retry' });
      await emit('handoff', { handoffId: 'h1', from: 'bo', summary: 'auth refactor' });
      await emit('handoff', { handoffId: 'h1', from: 'bo', summary: 'auth refactor' });
    } finally {
      resetPageVisibility();
    }
    expect(shown()).toEqual([
      { title: '@bo', body: '@bo is calling', extra: { call: 'c1', from: 'bo' }, actions: [{ id: 'answer', label: 'Answer' }] },
      { title: '@bo', body: '@bo: look at the retry', extra: { thread: 'bo', from: 'bo' } },
      { title: '@bo', body: 'Handoff from @bo: auth refactor', extra: { thread: 'bo', from: 'bo' } },
    ]);
    // A press on Answer for another call does nothing; for this one, it answers.
    act(() => root.bridge.emit('notification-clicked', { call: 'c0', from: 'bo', action: 'answer' }));
    await advance();
    expect(screen.queryByTestId('call-view')).toBeNull();
    act(() => root.bridge.emit('notification-clicked', { call: 'c1', from: 'bo', action: 'answer' }));
    await advance();
    expect(screen.getByTestId('call-view')).toBeTruthy();
  });
});

describe('guest messages and handoffs from the stream', () => {
  it('toasts a guest message at once and reads no guest list while the stream is open', async () => {
    await signedIn({ 'GET /api/pair': () => json(200, { paired: true, partner: 'bo' }) });
    const guestReads = () => requestsTo(root.bridge, 'GET', '/api/session/guest').length;
    // The one read as the stream opened.
    expect(guestReads()).toBe(1);
    await emit('guest_message', { id: 'g1', from: 'bo', message: 'look at the retry', sentAt: '2026-12-16T10:00:00Z' });
    expect(text('guest-toast')).toBe('@bo: look at the retry');
    await emit('guest_message', { id: 'g2', from: 'bo', message: 12 });
    expect(text('guest-toast')).toBe('@bo: look at the retry');
    await advance(30_000);
    expect(guestReads()).toBe(1);
    await streamFails();
    await advance(5_000);
    expect(guestReads()).toBe(2);
  });

  it('adds a handed-off task at once, reading the list for an event without its summary', async () => {
    let pending: unknown[] = [];
    await signedIn({ 'GET /api/session/handoff': () => json(200, { pending }) });
    const reads = () => requestsTo(root.bridge, 'GET', '/api/session/handoff').length;
    expect(reads()).toBe(2);
    await emit('handoff', { handoffId: 'h1', from: 'bo', summary: 'auth refactor' });
    expect(screen.getAllByTestId('handoff-row').map((r) => r.textContent)).toEqual([expect.stringContaining('auth refactor')]);
    await emit('handoff', { handoffId: 'h1', from: 'bo', summary: 'auth refactor' });
    expect(screen.getAllByTestId('handoff-row')).toHaveLength(1);
    expect(reads()).toBe(2);
    pending = [
      { handoffId: 'h1', from: 'bo', summary: 'auth refactor' },
      { handoffId: 'h2', from: 'cy', summary: 'flaky test' },
    ];
    await emit('handoff', { handoffId: 'h2', from: 'cy' });
    expect(reads()).toBe(3);
    expect(screen.getAllByTestId('handoff-row').map((r) => r.textContent)).toEqual([expect.stringContaining('auth refactor'), expect.stringContaining('flaky test')]);
    await advance(120_000);
    expect(reads()).toBe(3);
  });
});
