import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { fakeBridge, type FakeBridge } from '../api/testing/fakeBridge';
import { resetPageVisibility, setPageVisibility } from '../api/testing/visibility';
import { CodingContext } from './codingContext';
import { PrivacyStore } from './privacyStore';
import { shouldPublishOnReturn, startPresencePublishing } from './publishing';

const PROFILE = {
  active_project: 'api', branch: 'feat-x', model: null, session_minutes: 0, tokens_today: { input: 0, output: 0 },
  top_projects: [], top_languages: [], recent_topics: [], weekly_sessions: 0, streak_days: 0, stuck_signal: false,
  projects_known: [],
};

let bridge: FakeBridge;
let context: CodingContext;
let warn: ReturnType<typeof vi.spyOn>;
const client = { updatePresence: vi.fn(async () => {}) };

function extractions(): number {
  return bridge.invoke.mock.calls.filter(([name]) => name === 'extract_coding_context').length;
}

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

beforeEach(() => {
  vi.useFakeTimers();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  client.updatePresence.mockClear();
  bridge = fakeBridge({ extract_coding_context: () => PROFILE, extract_recent_turns: () => [{ role: 'user', text: 'hi' }] });
  context = new CodingContext(bridge);
});

afterEach(() => {
  vi.useRealTimers();
  warn.mockRestore();
  resetPageVisibility();
});

describe('the coding profile', () => {
  it('serves the profile from the cache for 60 s', async () => {
    await context.profile();
    vi.advanceTimersByTime(59_999);
    expect(await context.profile()).toEqual(PROFILE);
    expect(extractions()).toBe(1);
    vi.advanceTimersByTime(1);
    await context.profile();
    expect(extractions()).toBe(2);
  });

  it('answers the last profile, however old, when the backend cannot be called', async () => {
    await context.profile();
    vi.advanceTimersByTime(600_000);
    bridge.commands.extract_coding_context = () => Promise.reject('channel closed');
    expect(await context.profile()).toEqual(PROFILE);
    expect(warn).toHaveBeenCalledWith('[ContextExtractor] Failed to extract:', 'channel closed');
    expect(await context.profile()).toEqual(PROFILE);
    expect(extractions()).toBe(3);
  });

  it('answers none when it failed without a cache', async () => {
    bridge.commands.extract_coding_context = () => Promise.reject('x');
    expect(await context.profile()).toBeNull();
  });

  it('does not serve an empty answer from the cache', async () => {
    bridge.commands.extract_coding_context = () => null;
    expect(await context.profile()).toBeNull();
    expect(await context.profile()).toBeNull();
    expect(extractions()).toBe(2);
  });
});

describe('the recent turns', () => {
  it('asks with the limit and answers the empty list on failure', async () => {
    expect(await context.recentTurns(15)).toEqual([{ role: 'user', text: 'hi' }]);
    expect(bridge.invoke).toHaveBeenCalledWith('extract_recent_turns', { limit: 15 });
    bridge.commands.extract_recent_turns = () => Promise.reject('x');
    expect(await context.recentTurns()).toEqual([]);
    expect(warn).toHaveBeenCalledWith('[ContextExtractor] Failed to extract turns:', 'x');
  });
});

describe('presence under the privacy settings', () => {
  it('publishes at once on each change: a hidden project neutrally, then nothing but "offline" while invisible', async () => {
    localStorage.clear();
    const privacy = new PrivacyStore();
    const goOffline = vi.fn(async () => {});
    const stop = startPresencePublishing({ ...client, goOffline }, context, { window, document }, privacy);
    privacy.update({ hiddenProjects: ['api'] });
    await settle();
    expect(client.updatePresence).toHaveBeenLastCalledWith({ workingOn: 'a private project', clientMetadata: { phase: 'coding' } });
    privacy.update({ invisible: true });
    await settle();
    expect([client.updatePresence.mock.calls.length, goOffline.mock.calls.length]).toEqual([1, 1]);
    vi.advanceTimersByTime(3_000);
    await settle();
    expect([client.updatePresence.mock.calls.length, goOffline.mock.calls.length]).toEqual([1, 2]);
    stop();
    privacy.update({ invisible: false });
    await settle();
    expect(client.updatePresence).toHaveBeenCalledTimes(1);
  });
});

describe('presence publishing cadence', () => {
  it('publishes after 3 s and every 5 minutes, reusing one profile within a minute', async () => {
    const stop = startPresencePublishing(client, context);
    vi.advanceTimersByTime(2_999);
    expect(client.updatePresence).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    await settle();
    expect(client.updatePresence).toHaveBeenCalledWith({ workingOn: 'api on feat-x', project: 'api', clientMetadata: { branch: 'feat-x', phase: 'coding' } });
    vi.advanceTimersByTime(20_000);
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(client.updatePresence).toHaveBeenCalledTimes(2);
    expect(extractions()).toBe(1);
    vi.advanceTimersByTime(300_000 - 23_000);
    await settle();
    expect(client.updatePresence).toHaveBeenCalledTimes(3);
    stop();
  });

  it('publishes on focus only after more than 15 s since the last publication began', async () => {
    const stop = startPresencePublishing(client, context);
    vi.advanceTimersByTime(3_000);
    window.dispatchEvent(new Event('focus'));
    vi.advanceTimersByTime(10_000);
    window.dispatchEvent(new Event('focus'));
    vi.advanceTimersByTime(5_000); // exactly 15 s after
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(client.updatePresence).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1_000);
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(client.updatePresence).toHaveBeenCalledTimes(2);
    stop();
  });

  it('publishes at once on a focus before the first publication, and still after 3 s', async () => {
    const stop = startPresencePublishing(client, context);
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(client.updatePresence).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(3_000);
    await settle();
    expect(client.updatePresence).toHaveBeenCalledTimes(2);
    stop();
  });

  it('ignores focus and visibility while hidden, but the 5-minute timer still publishes', async () => {
    const stop = startPresencePublishing(client, context);
    vi.advanceTimersByTime(3_000);
    setPageVisibility('hidden');
    vi.advanceTimersByTime(60_000);
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(client.updatePresence).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(240_000);
    await settle();
    expect(client.updatePresence).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(20_000);
    setPageVisibility('visible');
    await settle();
    expect(client.updatePresence).toHaveBeenCalledTimes(3);
    stop();
  });

  it('publishes "online" without a profile when the backend cannot be called', async () => {
    bridge.commands.extract_coding_context = () => Promise.reject('x');
    const stop = startPresencePublishing(client, context);
    vi.advanceTimersByTime(3_000);
    await settle();
    expect(client.updatePresence).toHaveBeenCalledWith(undefined);
    stop();
  });

  it('stops every timer and listener', async () => {
    const stop = startPresencePublishing(client, context);
    stop();
    expect(vi.getTimerCount()).toBe(0);
    window.dispatchEvent(new Event('focus'));
    vi.advanceTimersByTime(600_000);
    await settle();
    expect(client.updatePresence).not.toHaveBeenCalled();
  });
});

describe('shouldPublishOnReturn', () => {
  it.each([
    [true, null, 0, true],
    [true, 0, 15_000, false],
    [true, 0, 15_001, true],
    [false, null, 0, false],
    [false, 0, 60_000, false],
  ])('visible %s, last began %s, now %s', (visible, last, now, publish) => {
    expect(shouldPublishOnReturn(visible, last, now)).toBe(publish);
  });
});
