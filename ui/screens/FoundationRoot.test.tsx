import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { setNativeBridgeForTesting, type NativeBridge } from '../bridge/native';
import { FoundationRoot } from './FoundationRoot';

function bridgeAnswering(answers: Record<string, () => Promise<unknown>>): NativeBridge {
  return {
    info: { name: 'Quarn Kinlet', version: '0.5.9', identifier: 'com.quarn.kinlet', dataDir: '/tmp' },
    settings: { serviceOrigin: 'https://quarn.dev', nodeSite: '', stunServers: [], agentHandles: [] },
    invoke: vi.fn((name: string) => (answers[name] ?? (() => Promise.reject(`command ${name} not found`)))()),
    listen: () => () => {},
  };
}

describe('FoundationRoot', () => {
  afterEach(() => {
    cleanup();
    setNativeBridgeForTesting(undefined);
  });

  it('shows the splash until the stored sign-in is known, then who is signed in', async () => {
    let answer!: (value: unknown) => void;
    setNativeBridgeForTesting(
      bridgeAnswering({ check_auth_status: () => new Promise((resolve) => (answer = resolve)) }),
    );
    render(<FoundationRoot />);
    expect(screen.getByTestId('splash').textContent).toBe('/quarn');
    await act(async () => answer({ authenticated: true, handle: 'bob', token: 't' }));
    expect(screen.getByTestId('signed-in-as').textContent).toBe('Signed in as @bob');
  });

  it('reads a failing check as signed out', async () => {
    setNativeBridgeForTesting(bridgeAnswering({ check_auth_status: () => Promise.reject('boom') }));
    render(<FoundationRoot />);
    expect(await screen.findByTestId('signed-out')).toBeTruthy();
  });

  it('signs out through the backend', async () => {
    const bridge = bridgeAnswering({
      check_auth_status: () => Promise.resolve({ authenticated: true, handle: 'al', token: 't' }),
      logout: () => Promise.resolve(null),
    });
    setNativeBridgeForTesting(bridge);
    render(<FoundationRoot />);
    (await screen.findByTestId('sign-out')).click();
    expect(await screen.findByTestId('signed-out')).toBeTruthy();
    expect(bridge.invoke).toHaveBeenCalledWith('logout', undefined);
  });
});
