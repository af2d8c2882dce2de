import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { RING_SOUND_KEY, useRingSound } from './useRingSound';

// jsdom has no Web Audio: a stand-in counts the tones started and the contexts closed.
let started = 0;
let closed = 0;
class FakeAudioContext {
  currentTime = 0;
  destination = {};
  createOscillator() {
    return { frequency: { value: 0 }, connect: (next: unknown) => next, start: () => void (started += 1), stop: () => undefined };
  }
  createGain() {
    const gain = { setValueAtTime: () => undefined, exponentialRampToValueAtTime: () => undefined };
    return { gain, connect: (next: unknown) => next };
  }
  close() {
    closed += 1;
    return Promise.resolve();
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  started = 0;
  closed = 0;
  vi.stubGlobal('AudioContext', FakeAudioContext);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the ring of an incoming call', () => {
  it('rings once the banner’s frame is drawn, every 2 s while the call rings, and stops with it', () => {
    const { rerender } = renderHook(({ ringing }) => useRingSound(ringing), { initialProps: { ringing: true } });
    expect(started).toBe(0);
    act(() => void vi.advanceTimersByTime(20));
    expect(started).toBe(2);
    act(() => void vi.advanceTimersByTime(4_000));
    expect(started).toBe(6);
    rerender({ ringing: false });
    act(() => void vi.advanceTimersByTime(4_000));
    expect([started, closed]).toEqual([6, 1]);
  });

  it('never opens the sound output for a call that stopped ringing before its first frame', () => {
    const { rerender } = renderHook(({ ringing }) => useRingSound(ringing), { initialProps: { ringing: true } });
    rerender({ ringing: false });
    act(() => void vi.advanceTimersByTime(4_000));
    expect([started, closed]).toEqual([0, 0]);
  });

  it('stays silent once turned off, across starts', () => {
    const first = renderHook(() => useRingSound(false));
    act(() => first.result.current.toggle());
    expect(localStorage.getItem(RING_SOUND_KEY)).toBe('off');
    first.unmount();
    const again = renderHook(() => useRingSound(true));
    expect(again.result.current.isOn()).toBe(false);
    act(() => void vi.advanceTimersByTime(4_000));
    expect(started).toBe(0);
  });
});
