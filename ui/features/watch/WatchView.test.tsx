import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { AppServices } from '../../api/AppServices';
import { createAppServices } from '../../api/createAppServices';
import { advance } from '../../api/testing/advance';
import { FakeEventSource, TEST_ORIGIN, fakeBridge, json, requestsTo, type FakeBridge } from '../../api/testing/fakeBridge';
import { renderWithServices } from '../../api/testing/services';
import { WatchView } from './WatchView';

let bridge: FakeBridge;
let services: AppServices;
let onBack: ReturnType<typeof vi.fn<() => void>>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('EventSource', FakeEventSource);
  FakeEventSource.reset();
  bridge = fakeBridge({}, () => json(500, {}));
  services = createAppServices(bridge);
  services.client.setHandle('al');
  onBack = vi.fn();
});

afterEach(() => {
  cleanup();
  services.stream.stop();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

async function open(): Promise<FakeEventSource> {
  renderWithServices(<WatchView handle="al" roomId="room 1" broadcasterHandle="bo" onBack={onBack} />, services);
  await advance();
  return FakeEventSource.latest()!;
}

const text = (id: string) => screen.queryByTestId(id)?.textContent ?? null;
const send = (source: FakeEventSource, name: string, data: unknown) => act(() => source.send(name, data));

describe('WatchView', () => {
  it('joins, opens the room stream and shows output as it arrives', async () => {
    const source = await open();
    expect(source.url).toBe(`${TEST_ORIGIN}/api/watch/stream?room=room%201`);
    expect(JSON.parse(requestsTo(bridge, 'POST', '/api/watch')[0]?.body ?? '')).toEqual({ action: 'join', roomId: 'room 1', handle: 'al' });
    expect(text('watch-placeholder')).toBe('Connecting...');
    act(() => source.open());
    expect(text('watch-placeholder')).toBe('Waiting for output...');
    expect(screen.getByTestId('watch-dot').dataset.connected).toBe('true');
    send(source, 'chunk', { content: '$ make\n' });
    send(source, 'chunk', {});
    send(source, 'chunk', 'not json');
    send(source, 'chunk', { content: 'ok' });
    expect(text('watch-text')).toBe('$ make\nok');
    expect(text('watch-placeholder')).toBeNull();
  });

  it('keeps the latest lines of a long broadcast, says earlier output was dropped, and adds each chunk as it comes', async () => {
    const source = await open();
    act(() => source.open());
    const block = (from: number) => Array.from({ length: 1_000 }, (_, i) => `line ${from + i}\n`).join('');
    for (let n = 0; n < 7; n++) send(source, 'chunk', { content: block(n * 1_000) });
    const shown = text('watch-text') ?? '';
    expect(text('watch-dropped')).toBe('Earlier output was dropped; the latest 5,000 lines are shown.');
    const lines = shown.slice(shown.indexOf('line ')).split('\n').filter(Boolean);
    expect(lines).toHaveLength(5_000);
    expect(lines[0]).toBe('line 2000');
    expect(lines.at(-1)).toBe('line 6999');
    // The text already shown stays in place: a new chunk appends one node.
    const pre = screen.getByTestId('watch-text');
    const first = pre.lastChild;
    send(source, 'chunk', { content: 'done\n' });
    expect(pre.lastChild?.textContent).toBe('done\n');
    expect(pre.lastChild?.previousSibling).toBe(first);
  });

  it('shows the viewer count only above zero, a count-less event hiding it', async () => {
    const source = await open();
    send(source, 'viewers', { count: 3 });
    expect(text('watch-viewers')).toBe('👁3');
    send(source, 'viewers', {});
    expect(text('watch-viewers')).toBeNull();
  });

  it.each([
    ['with output', true, null],
    ['without output', false, 'Broadcast ended.'],
  ])('ends %s: output kept, the footer shown, the stream closed', async (_name, withOutput, placeholder) => {
    const source = await open();
    act(() => source.open());
    if (withOutput) send(source, 'chunk', { content: 'built' });
    send(source, 'end', '');
    expect(text('watch-placeholder')).toBe(placeholder);
    expect(text('watch-ended')).toBe('Stream ended');
    expect(screen.getByTestId('watch-dot').dataset.connected).toBe('false');
    expect(source.closed).toBe(true);
  });

  it('says the broadcaster may have stopped after 10 s without a connection, until one opens', async () => {
    const source = await open();
    await advance(9_999);
    expect(text('watch-placeholder')).toBe('Connecting...');
    await advance(1);
    expect(text('watch-placeholder')).toBe("Couldn't connect to @bo's session — they may have stopped sharing.");
    act(() => source.open());
    expect(text('watch-placeholder')).toBe('Waiting for output...');
    act(() => source.fail());
    expect(screen.getByTestId('watch-dot').dataset.connected).toBe('false');
  });

  it('leaves the room and closes the stream on back', async () => {
    const source = await open();
    fireEvent.click(screen.getByTestId('back'));
    expect(onBack).toHaveBeenCalledTimes(1);
    cleanup();
    await advance();
    expect(source.closed).toBe(true);
    expect(requestsTo(bridge, 'POST', '/api/watch').map((r) => JSON.parse(r.body ?? '').action)).toEqual(['join', 'leave']);
  });
});
