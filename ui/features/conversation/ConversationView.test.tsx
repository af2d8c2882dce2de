import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { HttpRequest } from '../../bridge/shell';
import { person } from '../../presence/testing/people';
import type { AppServices } from '../../api/AppServices';
import { createAppServices } from '../../api/createAppServices';
import type { ChatMessage, PresenceRecord } from '../../api/records';
import { FakeEventSource, fakeBridge, json, requestsTo, type FakeBridge } from '../../api/testing/fakeBridge';
import { renderWithServices } from '../../api/testing/services';
import { ConversationView } from './ConversationView';

const NOON = new Date(2026, 5, 10, 12, 0).getTime();
const CACHE_KEY = 'quarn_thread_al_bo';

/** The service's side of the conversation between al (the user) and bo. */
interface FakeService {
  thread: Array<Record<string, unknown>>;
  readFails: boolean;
  /** The service's refusal of a sent message: its status and reason. */
  refusal: [number, string] | null;
  nextId: number;
}

let bridge: FakeBridge;
let services: AppServices;
let svc: FakeService;
let warn: ReturnType<typeof vi.spyOn>;

function serverMessage(from: string, body: string, at = Date.now()) {
  const m = { id: String(svc.nextId++), from, to: from === 'al' ? 'bo' : 'al', body, created_at: new Date(at).toISOString(), read: false };
  svc.thread.push(m);
  return m;
}

/** The service's page: the newest `limit` (200 unless given) of the messages before `before`, oldest first. */
function page(query: URLSearchParams) {
  const before = query.get('before');
  const older = before === null ? svc.thread : svc.thread.filter((m) => Number(m.id) < Number(before));
  return older.slice(-Number(query.get('limit') ?? 200));
}

function answer(request: HttpRequest) {
  const path = new URL(request.url).pathname;
  if (path === '/api/messages' && request.method === 'GET') {
    return svc.readFails ? json(503, { error: 'unavailable' }) : json(200, { with: 'bo', messages: page(new URL(request.url).searchParams) });
  }
  if (path === '/api/messages' && request.method === 'POST') {
    if (svc.refusal) return json(svc.refusal[0], { error: svc.refusal[1] });
    return json(201, { success: true, message: serverMessage('al', JSON.parse(request.body ?? '{}').body) });
  }
  return json(200, { success: true });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOON);
  vi.stubGlobal('EventSource', FakeEventSource);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  FakeEventSource.reset();
  localStorage.clear();
  svc = { thread: [], readFails: false, refusal: null, nextId: 1 };
  bridge = fakeBridge({ check_auth_status: () => ({ authenticated: true, handle: 'al', token: 'tok' }) }, answer);
  services = createAppServices(bridge);
});

afterEach(() => {
  cleanup();
  services.stream.stop();
  vi.unstubAllGlobals();
  warn.mockRestore();
  vi.useRealTimers();
});

async function settle(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** Signs in, opens the stream as the root does, and shows the conversation with bo. */
async function open(users: PresenceRecord[] = [person('al'), person('bo')], chatWith = 'bo') {
  await services.client.checkAuth();
  const stream = services.stream;
  stream.init('al');
  stream.connectSSE();
  FakeEventSource.latest()!.open();
  const onBack = vi.fn();
  const view = renderWithServices(<ConversationView handle="al" chatWith={chatWith} users={users} onBack={onBack} />, services);
  await settle();
  return { view, onBack };
}

/** The service announces a change of the conversation on the stream. */
async function notice() {
  FakeEventSource.latest()!.send('message', { from: 'bo' });
  await settle();
}

const shown = () =>
  screen.queryAllByTestId('message').map((m) => `${m.dataset.own === '1' ? '>' : '<'} ${m.querySelector('[data-testid="bubble"]')!.textContent} [${m.dataset.status}]`);
const cached = () => (JSON.parse(localStorage.getItem(CACHE_KEY) ?? '[]') as ChatMessage[]).map((m) => m.content);
const field = () => screen.getByTestId('composer') as HTMLTextAreaElement;
const sends = () => requestsTo(bridge, 'POST', '/api/messages');
const typingNotices = () => requestsTo(bridge, 'POST', '/api/typing');
const sentClientIds = () => sends().map((r) => JSON.parse(r.body!).clientId as string);
const unavailable: [number, string] = [503, 'temporarily unavailable'];
const testText = (id: string) => screen.queryByTestId(id)?.textContent ?? null;

async function type(text: string) {
  fireEvent.change(field(), { target: { value: text } });
  await settle();
}

async function pressEnter() {
  fireEvent.keyDown(field(), { key: 'Enter' });
  await settle();
}

describe('history', () => {
  it('shows the cache at once, then the service\'s list, and caches the last 100 confirmed', async () => {
    localStorage.setItem(CACHE_KEY, JSON.stringify([{ id: '1', from: 'bo', to: 'al', content: 'from the cache', timestamp: new Date(NOON).toISOString(), status: 'read' }]));
    svc.readFails = true; // the first read is slow to come: the cache is all there is
    await services.client.checkAuth();
    renderWithServices(<ConversationView handle="al" chatWith="bo" users={[]} onBack={() => {}} />, services);
    expect(shown()).toEqual(['< from the cache [read]']);

    svc.readFails = false;
    for (let i = 0; i < 150; i++) serverMessage(i % 2 ? 'al' : 'bo', `m${i}`, NOON - (150 - i) * 1000);
    services.stream.init('al');
    services.stream.connectSSE();
    FakeEventSource.latest()!.open(); // the stream opening reads the open conversation
    await settle();
    expect(shown()).toHaveLength(150);
    expect(cached()).toEqual(Array.from({ length: 100 }, (_, i) => `m${i + 50}`));
    expect(requestsTo(bridge, 'POST', '/api/messages/read')).not.toHaveLength(0);
  });

  it('keeps the history and the cache when a read fails', async () => {
    serverMessage('bo', 'hello');
    await open();
    expect(shown()).toEqual(['< hello [sent]']);
    expect(cached()).toEqual(['hello']);
    svc.readFails = true;
    await notice();
    expect(shown()).toEqual(['< hello [sent]']);
    expect(cached()).toEqual(['hello']);
    expect(screen.queryByTestId('starters')).toBeNull();
  });

  it('shows nothing of the previous conversation when the screen switches to another', async () => {
    serverMessage('bo', 'for al from bo');
    const { view } = await open();
    expect(shown()).toEqual(['< for al from bo [sent]']);
    svc.thread = [];
    view.rerender(<ConversationView handle="al" chatWith="cy" users={[]} onBack={() => {}} />);
    expect(shown()).toEqual([]);
    expect(screen.getByTestId('conversation-empty').textContent).toBe('Start a conversation with @cy');
    await settle();
    expect(requestsTo(bridge, 'GET', '/api/messages').at(-1)!.url).toContain('with=cy');
  });
});

describe('a long conversation', () => {
  /** The web view's IntersectionObserver, reporting when the test says the top of the list is near. */
  class NearTop {
    static all: NearTop[] = [];
    constructor(private readonly report: (entries: Array<{ isIntersecting: boolean }>) => void) {
      NearTop.all.push(this);
    }
    observe() {}
    disconnect() {
      NearTop.all = NearTop.all.filter((o) => o !== this);
    }
    static scrollToTop() {
      for (const o of NearTop.all) o.report([{ isIntersecting: true }]);
    }
  }

  it('draws the newest messages first and older ones as the reader scrolls up', async () => {
    vi.stubGlobal('IntersectionObserver', NearTop);
    for (let i = 0; i < 100; i++) serverMessage(i % 2 ? 'al' : 'bo', `m${i}`, NOON - (100 - i) * 1000);
    await open();
    const texts = () => screen.queryAllByTestId('bubble').map((b) => b.textContent);
    expect(texts()).toEqual(Array.from({ length: 16 }, (_, i) => `m${i + 84}`));
    act(() => NearTop.scrollToTop());
    expect(texts()).toHaveLength(66);
    act(() => NearTop.scrollToTop());
    expect(texts()).toHaveLength(100);
    expect(screen.queryByTestId('older-sentinel')).toBeNull();
    await type('newest');
    await pressEnter();
    expect(texts().at(-1)).toBe('newest');
  });

  it('fetches older pages from the service at the top, in order, until the first message', async () => {
    vi.stubGlobal('IntersectionObserver', NearTop);
    for (let i = 0; i < 250; i++) serverMessage(i % 2 ? 'al' : 'bo', `m${i}`, NOON - (250 - i) * 1000);
    await open();
    const texts = () => screen.queryAllByTestId('bubble').map((b) => b.textContent);
    serverMessage('bo', 'meanwhile'); // arrives while the reader pages back
    await notice();
    for (let i = 0; i < 10 && screen.queryByTestId('older-sentinel'); i++) {
      act(() => NearTop.scrollToTop());
      await settle();
    }
    expect(texts()).toEqual([...Array.from({ length: 250 }, (_, i) => `m${i}`), 'meanwhile']);
    const pages = requestsTo(bridge, 'GET', '/api/messages').map((r) => new URL(r.url).searchParams).filter((q) => q.has('before'));
    expect(pages.map((q) => [q.get('before'), q.get('limit')])).toEqual([['51', '50'], ['1', '50']]);
    expect(cached()).toHaveLength(100);
  });

  it('asks for nothing older while the cache is all there is, nor when the read held the whole conversation', async () => {
    vi.stubGlobal('IntersectionObserver', NearTop);
    localStorage.setItem(CACHE_KEY, JSON.stringify([{ id: '5', from: 'bo', to: 'al', content: 'cached', timestamp: new Date(NOON).toISOString(), status: 'read' }]));
    for (let i = 0; i < 30; i++) serverMessage('bo', `m${i}`, NOON - (30 - i) * 1000);
    await services.client.checkAuth();
    svc.readFails = true;
    renderWithServices(<ConversationView handle="al" chatWith="bo" users={[]} onBack={() => {}} />, services);
    act(() => NearTop.scrollToTop());
    await settle();
    svc.readFails = false;
    services.stream.init('al');
    services.stream.connectSSE();
    FakeEventSource.latest()!.open();
    await settle();
    act(() => NearTop.scrollToTop());
    await settle();
    expect(requestsTo(bridge, 'GET', '/api/messages').filter((r) => r.url.includes('before='))).toEqual([]);
    expect(screen.queryByTestId('older-sentinel')).toBeNull();
  });

  it('opens at a search hit further back: fetches pages until it is there, and flashes it', async () => {
    for (let i = 0; i < 300; i++) serverMessage('bo', `m${i}`, NOON - (300 - i) * 1000);
    await services.client.checkAuth();
    services.stream.init('al');
    services.stream.connectSSE();
    FakeEventSource.latest()!.open();
    renderWithServices(<ConversationView handle="al" chatWith="bo" users={[]} onBack={() => {}} focus="20" />, services);
    await settle();
    await settle();
    const hit = screen.getAllByTestId('message').find((row) => row.dataset.id === '20')!;
    expect(hit.textContent).toContain('m19');
    expect(hit.dataset.flash).toBe('1');
    await settle(2500);
    expect(hit.dataset.flash).toBeUndefined();
  });
});

describe('where the user left off', () => {
  it('marks the first message that was unread when the conversation opened, and keeps the mark', async () => {
    serverMessage('bo', 'seen before');
    svc.thread[0]!.read = true;
    serverMessage('al', 'my answer');
    serverMessage('bo', 'new one');
    serverMessage('bo', 'new two');
    const shownAt: string[] = [];
    Element.prototype.scrollIntoView = function scrolledTo(this: HTMLElement) {
      shownAt.push(this.dataset.id ?? '');
    };
    await open();
    const before = () => screen.getByTestId('new-messages').nextElementSibling as HTMLElement;
    expect(before().textContent).toContain('new one');
    // Brought into view: more than a screen may have come in since.
    expect(shownAt).toEqual([before().dataset.id]);
    delete (Element.prototype as Partial<Element>).scrollIntoView;
    for (const m of svc.thread) m.read = true; // the service now has them read
    await notice();
    expect(before().textContent).toContain('new one');
  });

  it('shows no mark when everything was read', async () => {
    serverMessage('bo', 'old');
    svc.thread[0]!.read = true;
    serverMessage('al', 'mine');
    await open();
    expect(screen.queryByTestId('new-messages')).toBeNull();
  });
});

describe('sending', () => {
  it('shows a message at once and swaps it for the service\'s copy, read once the service took it', async () => {
    await open();
    await type('  hi  ');
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(field().value).toBe('');
    expect(screen.getByTestId('message').dataset.id).toBe(`local_${NOON}`);
    expect(shown()).toEqual(['> hi [pending]']);
    expect((screen.getByTestId('send') as HTMLButtonElement).disabled).toBe(true);
    await settle();
    expect(JSON.parse(sends()[0]!.body!)).toEqual({ from: 'al', to: 'bo', body: 'hi', clientId: expect.stringMatching(/^[0-9a-f]{32}$/) });
    expect(shown()).toEqual(['> hi [sent]']);
    expect(screen.getByTestId('message').dataset.id).toBe('1');
    expect(cached()).toEqual(['hi']);
  });

  it('keeps a sent message while the service has no copy yet', async () => {
    await open();
    svc.readFails = true;
    await type('hi');
    await pressEnter();
    expect(shown()).toEqual(['> hi [pending]']);
    svc.readFails = false;
    svc.thread = []; // a read from a replica that has not seen it yet
    await notice();
    expect(shown()).toEqual(['> hi [pending]']);
  });

  it.each([
    ['a blank draft', '   '],
    ['an empty draft', ''],
  ])('sends nothing for %s', async (_name, text) => {
    await open();
    await type(text);
    await pressEnter();
    fireEvent.click(screen.getByTestId('send'));
    await settle();
    expect(sends()).toHaveLength(0);
    expect((screen.getByTestId('send') as HTMLButtonElement).disabled).toBe(true);
  });

  it('marks a refused message "Failed"; "Retry" sends it again and it is confirmed', async () => {
    await open();
    svc.refusal = unavailable;
    await type('are you there?');
    await pressEnter();
    expect(shown()).toEqual(['> are you there? [failed]']);
    expect(screen.getByTestId('message-failed').textContent).toBe('Failed');
    expect(screen.getByTestId('bubble').style.opacity).toBe('0.5');
    expect(cached()).toEqual([]);

    // Retried 40 s later: the service's copy carries the retry's time and must still replace it.
    await settle(40_000);
    svc.refusal = null;
    fireEvent.click(screen.getByTestId('message-retry'));
    await settle();
    expect(sends()).toHaveLength(2);
    expect(shown()).toEqual(['> are you there? [sent]']);
    expect(cached()).toEqual(['are you there?']);
  });

  it('keeps a failed message through reads, retried under the same client id, until it is deleted', async () => {
    await open();
    svc.refusal = unavailable;
    await type('still here?');
    await pressEnter();
    await notice();
    await settle(10_000);
    await notice();
    expect(shown()).toEqual(['> still here? [failed]']);
    expect([testText('message-failed'), testText('message-failure'), testText('message-retry')]).toEqual(['Failed', 'Temporarily unavailable', 'Retry']);
    fireEvent.click(screen.getByTestId('message-retry'));
    await settle();
    expect(shown()).toEqual(['> still here? [failed]']);
    expect(new Set(sentClientIds()).size).toBe(1);
    fireEvent.click(screen.getByTestId('message-delete'));
    await settle();
    expect(shown()).toEqual([]);
    expect(localStorage.getItem('quarn_unsent_al_bo')).toBeNull();
  });

  it.each([
    ['an unknown person', 404, '@bo is not on /quarn', '@bo is not on /quarn'],
    ['a message too long', 413, 'message is too long', 'Message is too long'],
  ])('shows the refusal of %s with Delete and no Retry', async (_name, status, reason, line) => {
    await open();
    svc.refusal = [status, reason];
    await type('hello there');
    await pressEnter();
    expect(shown()).toEqual(['> hello there [failed]']);
    expect([testText('message-failure'), testText('message-retry'), testText('message-delete')]).toEqual([line, null, 'Delete']);
  });

  it('brings unsent messages back when the conversation opens again, and sends none by itself', async () => {
    const { view } = await open();
    svc.refusal = unavailable;
    await type('first');
    await pressEnter();
    view.unmount();
    svc.refusal = null;
    // What was still on its way when the app closed may not have reached the service either.
    localStorage.setItem('quarn_unsent_al_bo', JSON.stringify([...JSON.parse(localStorage.getItem('quarn_unsent_al_bo')!), { id: `local_${NOON + 5}`, from: 'al', to: 'bo', content: 'second', timestamp: new Date(NOON + 5).toISOString(), status: 'pending' }]));

    renderWithServices(<ConversationView handle="al" chatWith="bo" users={[]} onBack={() => {}} />, services);
    expect(shown()).toEqual(['> first [failed]', '> second [failed]']);
    await notice();
    await settle(10_000);
    expect(sends()).toHaveLength(1);
    expect(screen.getAllByTestId('message-failure').map((e) => e.textContent)).toEqual(['Temporarily unavailable', 'Not sent']);

    fireEvent.click(screen.getAllByTestId('message-retry')[0]!);
    await settle();
    expect(shown()).toEqual(['> first [sent]', '> second [failed]']);
    expect(sentClientIds()[0]).toBe(sentClientIds()[1]);
  });
  it('offers starters while there is no message, sends one at once, and then hides them', async () => {
    const bo = person('bo', { workingOn: 'a query planner for sqlite', meta: { branch: 'fix/planner' } });
    await open([person('al'), bo]);
    const pills = screen.getAllByTestId('starter');
    expect(pills.map((p) => p.textContent)).toEqual(['What are you debugging? Maybe I can help', 'Tell me about "a query planner for sqlite"']);
    expect(pills[0]!.getAttribute('title')).toBe("They're working through an issue");
    fireEvent.click(pills[0]!);
    await settle();
    expect(JSON.parse(sends()[0]!.body!).body).toBe('What are you debugging? Maybe I can help');
    expect(screen.queryByTestId('starters')).toBeNull();
    expect(shown()).toEqual(['> What are you debugging? Maybe I can help [sent]']);
  });
});

describe('typing', () => {
  it('announces the user\'s typing at most once per 3 s', async () => {
    await open();
    await type('h');
    await type('he');
    expect(typingNotices()).toHaveLength(1);
    expect(JSON.parse(typingNotices()[0]!.body!)).toEqual({ from: 'al', to: 'bo' });
    await settle(3_000);
    await type('hel');
    expect(typingNotices()).toHaveLength(1);
    await settle(1);
    await type('hell');
    expect(typingNotices()).toHaveLength(2);
  });

  it('shows the other side typing for 5 s after their last notice, and ignores anyone else', async () => {
    await open();
    FakeEventSource.latest()!.send('typing', { from: 'cy' });
    await settle();
    expect(screen.queryByTestId('typing-line')).toBeNull();
    FakeEventSource.latest()!.send('typing', { from: 'bo' });
    await settle(4_000);
    expect(screen.getByTestId('typing-line').textContent).toBe('@bo is typing...');
    FakeEventSource.latest()!.send('typing', { from: 'bo' });
    await settle(4_999);
    expect(screen.queryByTestId('typing-line')).not.toBeNull();
    await settle(1);
    expect(screen.queryByTestId('typing-line')).toBeNull();
  });
});

describe('header', () => {
  it('shows the peer\'s mood, name, online dot, status line and what the two share', async () => {
    const meta = { tech_stack: ['TypeScript', 'Rust'], session_minutes: 150, branch: 'feature/auth' };
    const users = [person('al', { project: 'kinlet', meta }), person('bo', { displayName: 'Bo Peep', project: 'kinlet', meta })];
    await open(users);
    expect(screen.getByTestId('conversation-name').textContent).toBe('Bo Peep');
    expect(screen.getByTestId('conversation-online')).toBeTruthy();
    expect(screen.getByTestId('conversation-emoji').textContent).not.toBe('');
    expect(screen.getByTestId('conversation-status').textContent).toBe('deep focus · TypeScript + Rust · 2h session');
    expect(screen.getByTestId('shared-context').textContent).toBe('🔗Both working on: kinlet, TypeScript, Rust');
    expect(screen.getByTestId('conversation-avatar').getAttribute('src')).toBe('https://github.com/bo.png?size=48');
  });

  it('falls back to the handle for a peer missing from the list, and hides a picture that fails', async () => {
    await open([person('al')]);
    expect(screen.getByTestId('conversation-name').textContent).toBe('bo');
    expect(screen.queryByTestId('conversation-online')).toBeNull();
    expect(screen.queryByTestId('conversation-status')).toBeNull();
    expect(screen.queryByTestId('shared-context')).toBeNull();
    expect(screen.getByTestId('conversation-empty').textContent).toBe('Start a conversation with @bo');
    fireEvent.error(screen.getByTestId('conversation-avatar'));
    expect(screen.queryByTestId('conversation-avatar')).toBeNull();
  });

  it('says the service cannot be reached while the stream is down, and shows presence again once it is back', async () => {
    await open();
    expect([testText('conversation-offline'), screen.queryByTestId('conversation-online') !== null]).toEqual([null, true]);
    act(() => FakeEventSource.latest()!.fail());
    expect([testText('conversation-offline'), screen.queryByTestId('conversation-online'), screen.queryByTestId('conversation-status')]).toEqual([
      "Can't reach /quarn · reconnecting…",
      null,
      null,
    ]);
    await settle(1_000);
    act(() => FakeEventSource.latest()!.open());
    expect(testText('conversation-offline')).toBeNull();
    expect(screen.getByTestId('conversation-online')).toBeTruthy();
  });

  it('goes back through the callback and leaves the stream in the background', async () => {
    const { onBack, view } = await open();
    fireEvent.click(screen.getByTestId('back'));
    expect(onBack).toHaveBeenCalledTimes(1);
    view.unmount();
    const reads = requestsTo(bridge, 'GET', '/api/messages').length;
    await notice();
    expect(requestsTo(bridge, 'GET', '/api/messages')).toHaveLength(reads);
  });
});

describe('blocking from the header', () => {
  it('asks once more; Cancel leaves it, Block tells the service and goes back to the roster', async () => {
    const blocks = () => requestsTo(bridge, 'POST', '/api/blocks').map((r) => JSON.parse(r.body ?? '{}'));
    bridge.fetch = (request) => (new URL(request.url).pathname === '/api/blocks' ? json(200, { blocks: ['bo'] }) : answer(request));
    const { onBack } = await open();
    fireEvent.click(screen.getByTestId('conversation-menu'));
    fireEvent.click(screen.getByTestId('conversation-block'));
    expect(testText('block-question')).toContain('Block @bo?');
    fireEvent.click(screen.getByTestId('block-cancel'));
    expect(screen.queryByTestId('block-question')).toBeNull();
    expect(blocks()).toEqual([]);

    fireEvent.click(screen.getByTestId('conversation-menu'));
    fireEvent.click(screen.getByTestId('conversation-block'));
    await act(async () => fireEvent.click(screen.getByTestId('block-confirm')));
    await settle();
    expect(blocks()).toEqual([{ handle: 'bo' }]);
    expect(onBack).toHaveBeenCalledTimes(1);
  });
});

describe('search key', () => {
  it.each([
    ['Ctrl+F opens the search', { key: 'f', ctrlKey: true }, 1],
    ['Cmd+F opens the search', { key: 'F', metaKey: true }, 1],
    ['F alone is typing', { key: 'f' }, 0],
    ['Ctrl+Shift+F is something else', { key: 'F', ctrlKey: true, shiftKey: true }, 0],
  ])('%s', async (_name, key, calls) => {
    await services.client.checkAuth();
    const onSearch = vi.fn();
    renderWithServices(<ConversationView handle="al" chatWith="bo" users={[]} onBack={() => {}} onSearch={onSearch} />, services);
    const event = fireEvent.keyDown(window, key);
    expect(onSearch).toHaveBeenCalledTimes(calls);
    expect(event).toBe(calls === 0);
  });
});
