import { act } from '@testing-library/react';
import { vi } from 'vitest';

/** Runs the fake timers `ms` ahead, and everything they start, inside act. */
export async function advance(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}
