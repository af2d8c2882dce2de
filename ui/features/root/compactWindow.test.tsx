import { cleanup, fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { advance } from '../../api/testing/advance';
import { json } from '../../api/testing/fakeBridge';
import { STORED, rootHarness } from './testing/rootHarness';

// The root shrunk to the compact strip of online peers and expanded back, with the window's size.

const root = rootHarness();

describe('compact strip', () => {
  it('shrinks to the strip of online peers and expands back to the screen and window size shown before', async () => {
    root.auth = STORED;
    root.bridge.commands['shell:updater.check'] = () => ({ version: '0.6.0', notes: '', date: '' });
    const width = vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(410);
    const height = vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(640);
    await root.start();
    fireEvent.click(screen.getByTestId('compact'));
    await advance();
    expect(root.invoked('shell:window.set_size').at(-1)).toEqual(['shell:window.set_size', { width: 56, height: 500 }]);
    expect(screen.queryByTestId('update-banner')).toBeNull();
    const peers = screen.getAllByTestId('compact-peer');
    expect(peers.map((p) => p.getAttribute('title'))).toEqual(['@bo: api on feat-x']);
    expect(peers[0]!.querySelector('img')?.getAttribute('src')).toBe('https://github.com/bo.png?size=56');
    // A picture that cannot load leaves the initial, as on the roster, not a broken image.
    fireEvent.error(peers[0]!.querySelector('img')!);
    expect(screen.getByTestId('compact-peer').textContent).toBe('B');
    const before = root.presenceReads();
    await advance(6_000);
    expect(root.presenceReads()).toBe(before + 1);
    fireEvent.click(screen.getByTestId('compact-expand'));
    await advance();
    expect(root.invoked('shell:window.set_size').at(-1)).toEqual(['shell:window.set_size', { width: 410, height: 640 }]);
    expect(screen.getByTestId('roster')).toBeTruthy();
    expect(screen.getByTestId('update-banner')).toBeTruthy();
    width.mockRestore();
    height.mockRestore();
  });

  it('greys the faces of a stale list and expands with Enter on its way back', async () => {
    root.auth = STORED;
    await root.start();
    fireEvent.click(screen.getByTestId('compact'));
    await advance();
    expect(screen.getByTestId('compact-peer').style.filter).toBe('');
    root.presence = () => json(503, {});
    await advance(6_000);
    expect(screen.getByTestId('compact-peer').style.filter).toBe('grayscale(1)');
    fireEvent.keyDown(screen.getByTestId('compact-expand'), { key: 'Enter' });
    await advance();
    expect(screen.getByTestId('roster')).toBeTruthy();
    expect(screen.getByTestId('reconnecting')).toBeTruthy();
  });

  it('opens expanded when the last run left the window strip-narrow, and leaves other sizes alone', async () => {
    root.auth = STORED;
    for (const [width, resized] of [[56, true], [300, false]] as const) {
      cleanup();
      root.bridge.invoke.mockClear();
      const spy = vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(width);
      await root.start();
      expect(root.invoked('shell:window.set_size')).toEqual(resized ? [['shell:window.set_size', { width: 320, height: 500 }]] : []);
      spy.mockRestore();
    }
  });

  it('opens the conversation of a clicked peer and tolerates a refused resize', async () => {
    root.auth = STORED;
    root.bridge.commands['shell:window.set_size'] = () => Promise.reject('no window');
    await root.start();
    fireEvent.click(screen.getByTestId('compact'));
    await advance();
    fireEvent.click(screen.getByTestId('compact-peer'));
    await advance();
    expect(screen.getByTestId('conversation').dataset.with).toBe('bo');
    expect(root.warn).toHaveBeenCalledWith('resizeWindow error:', 'no window');
  });
});
