import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { advance } from '../../api/testing/advance';
import { json, requestsTo } from '../../api/testing/fakeBridge';
import { STORED, rootHarness } from './testing/rootHarness';

// The root's check for incoming calls, its banner, and answering or declining from it.

const root = rootHarness();

describe('incoming calls', () => {
  const ringing = (callId: string, from: string) => () => json(200, { success: true, incoming: true, callId, from });
  const checks = () => requestsTo(root.bridge, 'GET', '/api/call/signal').length;
  const banner = () => screen.queryByTestId('incoming-call-text')?.textContent ?? null;

  async function signedIn(): Promise<void> {
    root.auth = STORED;
    await root.start();
    await advance();
  }

  it('asks every 10 s, restarting with each change of screen type; a newer call replaces the banner', async () => {
    await signedIn();
    expect(checks()).toBe(0);
    await advance(9_000);
    // Opening a conversation restarts the count: the first check comes 10 s after the change.
    fireEvent.click(screen.getAllByTestId('roster-row')[0]!);
    await advance(9_000);
    expect(checks()).toBe(0);
    await advance(1_000);
    expect(checks()).toBe(1);
    expect(banner()).toBeNull();

    root.callCheck = ringing('c1', 'bo');
    await advance(10_000);
    expect(banner()).toBe('@bo is calling');
    // A check that could not tell leaves the banner; one that no longer lists the call takes it down.
    root.callCheck = () => json(502, {});
    await advance(10_000);
    expect(banner()).toBe('@bo is calling');
    root.callCheck = () => json(200, { success: true, incoming: false });
    await advance(10_000);
    expect(banner()).toBeNull();
    root.callCheck = ringing('c1', 'bo');
    await advance(10_000);
    expect(banner()).toBe('@bo is calling');
    root.callCheck = ringing('c2', 'cy');
    await advance(10_000);
    expect(banner()).toBe('@cy is calling');
    expect(screen.getByTestId('main-layout').children[1]?.getAttribute('data-testid')).toBe('incoming-call');
  });

  it('keeps the banner when Decline does not go out, and clears it when it does', async () => {
    await signedIn();
    root.callCheck = ringing('c1', 'bo');
    await advance(10_000);
    const declines: unknown[] = [];
    root.callSignal = () => {
      throw new Error('connection refused');
    };
    fireEvent.click(screen.getByTestId('incoming-decline'));
    await advance();
    expect(banner()).toBe('@bo is calling');
    root.callSignal = (body) => {
      declines.push(body);
      return json(200, { success: true });
    };
    fireEvent.click(screen.getByTestId('incoming-decline'));
    await advance();
    expect(declines).toEqual([{ action: 'reject', callId: 'c1', from: 'al' }]);
    expect(banner()).toBeNull();
  });

  it('answers on the call screen, where nothing is announced, and checks again 10 s after returning', async () => {
    await signedIn();
    root.callCheck = ringing('c1', 'bo');
    await advance(10_000);
    // No WebRTC engine answers in this page: the call fails to connect, which is all this test needs.
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fireEvent.click(screen.getByTestId('incoming-answer'));
    await advance();
    expect(screen.getByTestId('call-view')).toBeTruthy();
    expect(screen.getByTestId('call-error').textContent).toBe('Failed to connect call');
    expect(screen.queryByTestId('incoming-call')).toBeNull();
    const before = checks();
    await advance(30_000);
    expect(checks()).toBe(before);

    fireEvent.click(screen.getByTestId('call-end'));
    await advance();
    expect(screen.getByTestId('roster')).toBeTruthy();
    await advance(9_999);
    expect(checks()).toBe(before);
    await advance(1);
    expect(checks()).toBe(before + 1);
  });
});
