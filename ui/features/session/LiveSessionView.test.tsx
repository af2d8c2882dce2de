import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { HttpRequest } from '../../bridge/shell';
import type { AppServices } from '../../api/AppServices';
import { createAppServices } from '../../api/createAppServices';
import { advance } from '../../api/testing/advance';
import { fakeBridge, json, requestsTo, type FakeBridge } from '../../api/testing/fakeBridge';
import { renderWithServices } from '../../api/testing/services';
import { LiveSessionView } from './LiveSessionView';

let bridge: FakeBridge;
let services: AppServices;
let session: () => ReturnType<typeof json>;
let guests: unknown[];
let guestSend: () => ReturnType<typeof json>;

function service(request: HttpRequest) {
  const path = new URL(request.url).pathname;
  if (path === '/api/session/live') return session();
  if (path === '/api/session/guest' && request.method === 'GET') return json(200, { messages: guests });
  if (path === '/api/session/guest') return guestSend();
  return json(404, {});
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  session = () => json(200, { sharing: true, restricted: false, guestEnabled: true, project: 'api', model: 'opus', turns: [] });
  guests = [];
  guestSend = () => json(201, {});
  bridge = fakeBridge({}, service);
  services = createAppServices(bridge);
  services.client.setHandle('al');
});

afterEach(() => {
  cleanup();
  services.stream.stop();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function open(): Promise<void> {
  renderWithServices(<LiveSessionView handle="al" targetHandle="bo" onBack={() => {}} />, services);
  await advance();
}

const text = (id: string) => screen.queryByTestId(id)?.textContent ?? null;
/** The ids each acknowledging read named. */
const acks = () =>
  requestsTo(bridge, 'GET', '/api/session/guest')
    .map((r) => new URL(r.url).searchParams.get('ack'))
    .filter((ack) => ack !== null);

describe('LiveSessionView', () => {
  it('shows a guest message returned by two polls once, and acknowledges it once', async () => {
    guests = [{ id: 'g1', from: 'bo', message: 'try the flag', timestamp: new Date().toISOString() }];
    await open();
    await advance(3_000);
    expect(screen.getAllByTestId('timeline-received')).toHaveLength(1);
    expect(acks()).toEqual(['g1']);
  });

  it('acknowledges only the messages it showed: one that arrives between the read and the acknowledgement stays and shows next', async () => {
    guests = [{ id: 'g1', from: 'bo', message: 'first', timestamp: new Date().toISOString() }];
    const base = bridge.fetch;
    bridge.fetch = (r) => {
      const answer = base(r);
      // The second message lands just after the first read, before the acknowledgement.
      if (new URL(r.url).pathname === '/api/session/guest' && guests.length === 1) guests = [...guests, { id: 'g2', from: 'bo', message: 'second', timestamp: '' }];
      return answer;
    };
    await open();
    await advance(3_000);
    expect(screen.getAllByTestId('timeline-received').map((m) => m.textContent)).toEqual([expect.stringContaining('first'), expect.stringContaining('second')]);
    expect(acks()).toEqual(['g1', 'g2']);
  });

  it('says so when the target is not sharing or the read fails', async () => {
    session = () => json(500, {});
    await open();
    expect(text('session-notice')).toBe('@bo is not sharing a session right now.');
    expect(screen.queryByTestId('session-input')).toBeNull();
    expect(screen.queryByTestId('peer-badge')).toBeNull();
  });

  it('keeps the input hidden on a restricted session until a guest message arrives', async () => {
    session = () => json(200, { sharing: true, restricted: true });
    await open();
    expect(text('session-restricted')).toBe('Pair with this user to watch their session.');
    expect(screen.queryByTestId('session-input')).toBeNull();
    guests = [{ id: 'g1', from: 'bo', message: 'pair with me first', timestamp: new Date().toISOString() }];
    await advance(3_000);
    expect(screen.getByTestId('session-input')).toBeTruthy();
  });

  it('sends on Enter, keeps the text and says "Failed to send" when the send fails, nothing when blank', async () => {
    await open();
    const input = screen.getByTestId('session-input') as HTMLInputElement;
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await advance();
    expect(requestsTo(bridge, 'POST', '/api/session/guest')).toHaveLength(0);

    guestSend = () => json(500, {});
    fireEvent.change(input, { target: { value: 'check the retry' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await advance();
    expect(text('session-error')).toBe('Failed to send');
    expect(input.value).toBe('check the retry');

    guestSend = () => json(201, {});
    fireEvent.click(screen.getByTestId('session-send'));
    await advance();
    expect(text('session-error')).toBeNull();
    expect(input.value).toBe('');
    expect(screen.getByTestId('timeline-sent').textContent).toContain('al (you)guest');
    expect(JSON.parse(requestsTo(bridge, 'POST', '/api/session/guest')[1]?.body ?? '')).toEqual({ from: 'al', to: 'bo', message: 'check the retry' });
  });

  it('shows the session card and the turns with who said what', async () => {
    session = () =>
      json(200, {
        sharing: true,
        guestEnabled: true,
        project: 'api',
        summary: 'api on feat-x (45min)',
        updatedAt: new Date().toISOString(),
        turns: [{ role: 'user', content: 'why is it slow?' }, { role: 'assistant', text: 'an N+1 query' }],
      });
    await open();
    expect(screen.getByTestId('peer-badge').textContent).toBe('SESSION');
    const turns = screen.getAllByTestId('timeline-turn').map((t) => t.textContent);
    expect(turns[0]).toMatch(/^bo\d\d:\d\dwhy is it slow\?$/);
    expect(turns[1]).toMatch(/^claude\d\d:\d\dan N\+1 query$/);
    expect(text('session-summary')).toBe('api on feat-x (45min)');
  });
});
