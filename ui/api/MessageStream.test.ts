import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { MessageStream, POLL_DM } from './MessageStream';
import type { ChatMessage, ThreadRead } from './records';
import { asEventSource, FakeEventSource, TEST_ORIGIN } from './testing/fakeBridge';

/** A client stand-in: the stream only needs the token, the origin and getThread. */
function fakeClient(token: string | null = 'tok en') {
  const pending: Array<{ target: string; resolve: (read: ThreadRead) => void }> = [];
  const client = {
    origin: TEST_ORIGIN,
    token,
    getAuthToken: () => client.token,
    getThread: vi.fn(
      (target: string) => new Promise<ThreadRead>((resolve) => pending.push({ target, resolve })),
    ),
    pending,
  };
  return client;
}

function message(id: string): ChatMessage {
  return { id, from: 'bo', to: 'al', content: id, timestamp: 'T', status: 'sent' };
}

let client: ReturnType<typeof fakeClient>;
let stream: MessageStream;

function start(token: string | null = 'tok en') {
  client = fakeClient(token);
  stream = new MessageStream(client, (url) => asEventSource(new FakeEventSource(url)));
  stream.init('al');
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeEventSource.reset();
});

afterEach(() => {
  stream.stop();
  vi.useRealTimers();
});

describe('MessageStream connection', () => {
  it('opens the stream with the token in the query', () => {
    start();
    stream.connectSSE();
    expect(FakeEventSource.latest()?.url).toBe(`${TEST_ORIGIN}/api/v2/messages/stream?token=tok%20en`);
  });

  it('waits 1, 2 and 4 s after successive failures and starts again at 1 s after an open', () => {
    start();
    stream.connectSSE();
    const waits: number[] = [];
    for (let i = 0; i < 3; i++) {
      const before = FakeEventSource.instances.length;
      FakeEventSource.latest()!.fail();
      expect(FakeEventSource.latest()!.closed).toBe(true);
      let waited = 0;
      while (FakeEventSource.instances.length === before) {
        vi.advanceTimersByTime(500);
        waited += 500;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1000, 2000, 4000]);
    FakeEventSource.latest()!.open();
    FakeEventSource.latest()!.fail();
    vi.advanceTimersByTime(999);
    expect(FakeEventSource.instances).toHaveLength(4);
    vi.advanceTimersByTime(1);
    expect(FakeEventSource.instances).toHaveLength(5);
  });

  it('caps the wait at 30 s', () => {
    start();
    stream.connectSSE();
    for (const wait of [1000, 2000, 4000, 8000, 16000, 30000, 30000]) {
      const before = FakeEventSource.instances.length;
      FakeEventSource.latest()!.fail();
      vi.advanceTimersByTime(wait - 1);
      expect(FakeEventSource.instances).toHaveLength(before);
      vi.advanceTimersByTime(1);
      expect(FakeEventSource.instances).toHaveLength(before + 1);
    }
  });

  it('opens nothing and schedules nothing without a token, but polls', () => {
    start(null);
    stream.connectSSE();
    stream.openDM('bo', () => {});
    expect(client.getThread).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(60_000);
    expect(FakeEventSource.instances).toHaveLength(0);
    expect(client.getThread).toHaveBeenCalledTimes(21);
  });

  it('does nothing without a handle', () => {
    client = fakeClient();
    stream = new MessageStream(client, (url) => asEventSource(new FakeEventSource(url)));
    stream.connectSSE();
    expect(FakeEventSource.instances).toHaveLength(0);
    expect(stream.polling).toBe(false);
  });
});

describe('MessageStream polling', () => {
  it('runs no timer while the stream is open; a "message" event fetches once', () => {
    start();
    stream.connectSSE();
    FakeEventSource.latest()!.open();
    stream.openDM('bo', () => {});
    expect(client.getThread).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(30_000);
    expect(client.getThread).toHaveBeenCalledTimes(1);
    FakeEventSource.latest()!.send('message', {});
    expect(client.getThread).toHaveBeenCalledTimes(2);
  });

  it('ignores "message" events in the background', () => {
    start();
    stream.connectSSE();
    FakeEventSource.latest()!.open();
    FakeEventSource.latest()!.send('message', {});
    expect(client.getThread).not.toHaveBeenCalled();
  });

  it('polls the open conversation every 3 s while down and stops once the stream opens', () => {
    start();
    stream.connectSSE();
    stream.openDM('bo', () => {});
    FakeEventSource.latest()!.fail();
    const calls = client.getThread.mock.calls.length;
    vi.advanceTimersByTime(POLL_DM - 1);
    expect(client.getThread).toHaveBeenCalledTimes(calls);
    vi.advanceTimersByTime(1);
    expect(client.getThread).toHaveBeenCalledTimes(calls + 1);
    vi.advanceTimersByTime(POLL_DM * 1000 - POLL_DM); // well past the reconnection at 1 s
    FakeEventSource.latest()!.open();
    const after = client.getThread.mock.calls.length;
    vi.advanceTimersByTime(POLL_DM * 10);
    expect(client.getThread).toHaveBeenCalledTimes(after);
    expect(stream.polling).toBe(false);
  });

  it('drops an answer for a conversation that was left meanwhile', async () => {
    start();
    const first = vi.fn();
    const second = vi.fn();
    stream.openDM('bo', first);
    stream.goBackground();
    stream.openDM('cy', second);
    client.pending[0]!.resolve({ ok: true, messages: [message('for bo')] });
    client.pending[1]!.resolve({ ok: true, messages: [message('for cy')] });
    await vi.runAllTicks();
    await Promise.resolve();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith({ ok: true, messages: [message('for cy')] });
  });

  it('hands a failed read over as failed, not as an empty conversation', async () => {
    start();
    const delivered = vi.fn();
    stream.openDM('bo', delivered);
    client.pending[0]!.resolve({ ok: false });
    await vi.waitFor(() => expect(delivered).toHaveBeenCalledWith({ ok: false }));
  });

  it('leaves no timer behind when the conversation closes after sign-out', () => {
    start();
    stream.connectSSE();
    stream.openDM('bo', () => {});
    expect(stream.polling).toBe(true);
    stream.stop();
    stream.goBackground();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('stops polling and the stream on stop', () => {
    start();
    stream.connectSSE();
    stream.openDM('bo', () => {});
    FakeEventSource.latest()!.fail();
    stream.stop();
    expect(vi.getTimerCount()).toBe(0);
    expect(FakeEventSource.latest()!.closed).toBe(true);
  });
});

describe('MessageStream resumption', () => {
  const streamUrl = (resume?: string) =>
    `${TEST_ORIGIN}/api/v2/messages/stream?token=tok%20en${resume === undefined ? '' : `&lastEventId=${resume}`}`;

  it('reconnects after the last event id seen, whatever kind of event carried it', () => {
    start();
    stream.connectSSE();
    const first = FakeEventSource.latest()!;
    first.open();
    first.send('message', {}, '41');
    first.send('typing', { from: 'bo' }); // notices without an id keep the last one
    first.send('read', {}, '42');
    first.fail();
    vi.advanceTimersByTime(1000);
    expect(FakeEventSource.latest()!.url).toBe(streamUrl('42'));
  });

  it('starts without an id, and afresh after sign-out', () => {
    start();
    stream.connectSSE();
    expect(FakeEventSource.latest()!.url).toBe(streamUrl());
    FakeEventSource.latest()!.send('message', {}, '7');
    stream.stop();
    stream.init('al');
    stream.connectSSE();
    expect(FakeEventSource.latest()!.url).toBe(streamUrl());
  });

  it('ignores the ids of a stream that was already replaced', () => {
    start();
    stream.connectSSE();
    const old = FakeEventSource.latest()!;
    old.send('message', {}, '5');
    stream.connectSSE();
    old.send('message', {}, '9');
    FakeEventSource.latest()!.fail();
    vi.advanceTimersByTime(1000);
    expect(FakeEventSource.latest()!.url).toBe(streamUrl('5'));
  });

  it('reads the open conversation once whenever a stream opens, and not in the background', () => {
    start();
    stream.connectSSE();
    FakeEventSource.latest()!.open();
    expect(client.getThread).not.toHaveBeenCalled();
    stream.openDM('bo', () => {});
    expect(client.getThread).toHaveBeenCalledTimes(1);
    FakeEventSource.latest()!.fail();
    vi.advanceTimersByTime(1000); // the reconnection comes before the first poll
    expect(client.getThread).toHaveBeenCalledTimes(1);
    FakeEventSource.latest()!.open();
    expect(client.getThread).toHaveBeenCalledTimes(2);
    expect(client.getThread).toHaveBeenLastCalledWith('bo');
  });
});

describe('MessageStream events', () => {
  it.each([
    ['typing', { from: 'bo' }, 'typing', ['bo']],
    ['typing from handle', { handle: 'cy' }, 'typing', ['cy']],
    ['live', { handle: 'bo', roomId: 'r1' }, 'live', ['bo', true, 'r1']],
    ['live_ended', { handle: 'bo' }, 'live', ['bo', false]],
  ] as const)('%s', (_name, data, kind, args) => {
    start();
    const typing = vi.fn();
    const live = vi.fn();
    stream.setTypingCallback(typing);
    stream.setLiveCallback(live);
    stream.connectSSE();
    const eventName = _name.startsWith('typing') ? 'typing' : _name;
    FakeEventSource.latest()!.send(eventName, data);
    expect(kind === 'typing' ? typing : live).toHaveBeenCalledWith(...args);
  });

  it('drops malformed data and unknown events', () => {
    start();
    const typing = vi.fn();
    const live = vi.fn();
    stream.setTypingCallback(typing);
    stream.setLiveCallback(live);
    stream.connectSSE();
    FakeEventSource.latest()!.open();
    stream.openDM('bo', () => {});
    const reads = client.getThread.mock.calls.length;
    FakeEventSource.latest()!.send('typing', '{not json');
    FakeEventSource.latest()!.send('live', 'null');
    FakeEventSource.latest()!.send('message', '{"from": "bo"');
    FakeEventSource.latest()!.send('message', '[]');
    FakeEventSource.latest()!.send('read', {});
    expect(typing).not.toHaveBeenCalled();
    expect(live).not.toHaveBeenCalled();
    expect(client.getThread).toHaveBeenCalledTimes(reads);
  });

  it.each([
    ['live', [null, true, undefined]],
    ['live_ended', [null, false]],
  ] as const)('"%s" without a handle still reaches the live callback', (name, args) => {
    start();
    const live = vi.fn();
    stream.setLiveCallback(live);
    stream.connectSSE();
    FakeEventSource.latest()!.send(name, {});
    expect(live).toHaveBeenCalledWith(...args);
  });
});

describe('MessageStream subscriptions', () => {
  it('hands each valid named event to its subscribers until they unsubscribe, and drops invalid ones', () => {
    start();
    const calls = vi.fn();
    const pairs = vi.fn();
    const unsubscribe = stream.subscribe('call', calls);
    stream.subscribe('pair', pairs);
    stream.connectSSE();
    const source = FakeEventSource.latest()!;
    source.send('call', { callId: 'c1', from: 'bo', video: 'yes' });
    source.send('call', { callId: 'c2' });
    source.send('call', '{broken');
    source.send('pair', { paired: false, request: true, from: 'bo' });
    unsubscribe();
    source.send('call', { callId: 'c3', from: 'bo' });
    expect(calls.mock.calls).toEqual([[{ callId: 'c1', from: 'bo' }]]);
    expect(pairs.mock.calls).toEqual([[{ kind: 'request', from: 'bo', mode: 'coding' }]]);
  });

  it('keeps subscribers across reconnections and sign-out, and a failing one does not stop the others', () => {
    start();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failing = vi.fn(() => {
      throw new Error('broken feature');
    });
    const handoffs = vi.fn();
    stream.subscribe('handoff', failing);
    stream.subscribe('handoff', handoffs);
    stream.connectSSE();
    FakeEventSource.latest()!.fail();
    vi.advanceTimersByTime(1000);
    FakeEventSource.latest()!.send('handoff', { handoffId: 7, from: 'bo' });
    stream.stop();
    stream.init('al');
    stream.connectSSE();
    FakeEventSource.latest()!.send('handoff', { handoffId: 'h8', from: 'cy', summary: 'tests' });
    expect(handoffs.mock.calls).toEqual([
      [{ handoffId: '7', from: 'bo', summary: null }],
      [{ handoffId: 'h8', from: 'cy', summary: 'tests' }],
    ]);
    expect(failing).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });

  it('resumes after the id of a named event, and ignores events of a replaced stream', () => {
    start();
    const ended = vi.fn();
    stream.subscribe('call_ended', ended);
    stream.connectSSE();
    const old = FakeEventSource.latest()!;
    old.send('guest_message', { id: 'g1', from: 'bo', message: 'hi' }, '77');
    stream.connectSSE();
    old.send('call_ended', { callId: 'c1' }, '78');
    expect(ended).not.toHaveBeenCalled();
    FakeEventSource.latest()!.fail();
    vi.advanceTimersByTime(1000);
    expect(FakeEventSource.latest()!.url).toContain('&lastEventId=77');
  });

  it('resumes from the place the service opened the stream at, when no other event came', () => {
    start();
    stream.connectSSE();
    FakeEventSource.latest()!.open();
    FakeEventSource.latest()!.send('ready', {}, '41');
    FakeEventSource.latest()!.fail();
    vi.advanceTimersByTime(1000);
    expect(FakeEventSource.latest()!.url).toContain('&lastEventId=41');
  });

  it('tells connection listeners of each change only: open, loss, reopen, sign-out', () => {
    start();
    const changes: boolean[] = [];
    stream.onConnectionChange((connected) => changes.push(connected));
    stream.connectSSE();
    FakeEventSource.latest()!.open();
    FakeEventSource.latest()!.open();
    FakeEventSource.latest()!.fail();
    vi.advanceTimersByTime(1000);
    FakeEventSource.latest()!.open();
    stream.stop();
    stream.stop();
    expect(changes).toEqual([true, false, true, false]);
  });
});
