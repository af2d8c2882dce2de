import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { UNTIL_RESUMED } from './privacy';
import { PrivacyStore } from './privacyStore';
import { RENEW_MS, RETRY_MS, SERVICE_PAUSE_LIMIT_MS, serviceVisibility, startVisibilitySync, type Visibility } from './visibilitySync';

const NOW = Date.UTC(2026, 11, 16, 12);

describe('serviceVisibility', () => {
  const open = { invisible: false, pausedUntil: null, hiddenProjects: [], hideBranches: false };
  it.each([
    ['not paused', null, null],
    ['paused for an hour', NOW + 3_600_000, NOW + 3_600_000],
    ['a pause that ended', NOW - 1, null],
    ['until resumed, capped to what the service keeps', UNTIL_RESUMED, NOW + SERVICE_PAUSE_LIMIT_MS],
  ])('%s', (_name, pausedUntil, sent) => {
    expect(serviceVisibility({ ...open, pausedUntil }, NOW)).toEqual({ invisible: false, pausedUntil: sent });
  });
});

describe('startVisibilitySync', () => {
  let store: PrivacyStore;
  let sent: Visibility[];
  let answers: boolean[];
  let stop: () => void;

  async function settle(): Promise<void> {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  }

  beforeEach(() => {
    vi.useFakeTimers({ now: NOW });
    localStorage.clear();
    store = new PrivacyStore();
    sent = [];
    answers = [];
    stop = startVisibilitySync(store, {
      put: async (visibility) => {
        sent.push(visibility);
        return { ok: answers.shift() ?? true };
      },
      now: () => Date.now(),
      setTimeout: (run, ms) => window.setTimeout(run, ms),
      clearTimeout: (id) => window.clearTimeout(id),
    });
  });

  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  it('sends the visibility at start and at each change of it, not at other changes', async () => {
    await settle();
    store.update({ invisible: true });
    await settle();
    store.update({ hideBranches: true });
    store.update({ hiddenProjects: ['api'] });
    await settle();
    store.update({ invisible: false, pausedUntil: NOW + 3_600_000 });
    await settle();
    expect(sent).toEqual([
      { invisible: false, pausedUntil: null },
      { invisible: true, pausedUntil: null },
      { invisible: false, pausedUntil: NOW + 3_600_000 },
    ]);
  });

  it('sends again after a refusal until the service takes it', async () => {
    await settle();
    answers = [false, false];
    store.update({ invisible: true });
    await settle();
    expect(sent).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(sent).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(RETRY_MS * 4);
    expect(sent).toHaveLength(4);
    expect(sent.at(-1)).toEqual({ invisible: true, pausedUntil: null });
  });

  it('renews a pause with no end before the service lets it run out', async () => {
    store.update({ pausedUntil: UNTIL_RESUMED });
    await settle();
    await vi.advanceTimersByTimeAsync(RENEW_MS);
    expect(sent.at(-1)).toEqual({ invisible: false, pausedUntil: NOW + RENEW_MS + SERVICE_PAUSE_LIMIT_MS });
  });

  it('sends nothing once stopped', async () => {
    await settle();
    stop();
    store.update({ invisible: true });
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(sent).toHaveLength(1);
  });
});
