import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { AppServices } from '../../api/AppServices';
import { createAppServices } from '../../api/createAppServices';
import { fakeBridge, json, requestsTo, type FakeBridge } from '../../api/testing/fakeBridge';
import { renderWithServices } from '../../api/testing/services';
import type { HttpRequest } from '../../bridge/shell';
import { snippetParts } from './hits';
import { SearchView } from './SearchView';
import { SEARCH_PAUSE_MS } from './useMessageSearch';

let bridge: FakeBridge;
let services: AppServices;
let results: Array<Record<string, unknown>>;
let status: number;

const hit = (id: number, other: string, snippet: string, from = other) => ({
  id: String(id),
  from,
  to: from === 'al' ? other : 'al',
  body: snippet.replace(/[«»]/g, ''),
  created_at: '2026-06-10T12:00:00.000Z',
  read: true,
  with: other,
  snippet,
});

function answer(request: HttpRequest) {
  if (new URL(request.url).pathname === '/api/messages/search') return status === 200 ? json(200, { results }) : json(status, { error: 'no' });
  return json(200, {});
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  results = [];
  status = 200;
  bridge = fakeBridge({ check_auth_status: () => ({ authenticated: true, handle: 'al', token: 'tok' }) }, answer);
  services = createAppServices(bridge);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function search(text: string, onOpen = vi.fn()) {
  await services.client.checkAuth();
  renderWithServices(<SearchView onOpen={onOpen} onBack={() => {}} />, services);
  fireEvent.change(screen.getByTestId('search-field'), { target: { value: text } });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(SEARCH_PAUSE_MS);
  });
  return onOpen;
}

const searches = () => requestsTo(bridge, 'GET', '/api/messages/search').map((r) => new URL(r.url).searchParams.get('q'));

describe('searching messages', () => {
  it('lists hits grouped by conversation, best conversation first, with the found words marked', async () => {
    results = [hit(7, 'bo', 'the «deploy» script failed'), hit(3, 'cy', '«deploy» tomorrow?', 'al'), hit(2, 'bo', 'before the «deploy»…')];
    await search('deploy');
    const groups = screen.getAllByTestId('search-group').map((g) => [g.dataset.with, Array.from(g.querySelectorAll<HTMLElement>('[data-testid="search-hit"]'), (h) => h.dataset.id)]);
    expect(groups).toEqual([
      ['bo', ['7', '2']],
      ['cy', ['3']],
    ]);
    const first = screen.getAllByTestId('search-snippet')[0]!;
    expect(first.textContent).toBe('the deploy script failed');
    expect(Array.from(first.querySelectorAll('mark'), (m) => m.textContent)).toEqual(['deploy']);
  });

  it('asks once typing pauses, with the words percent-encoded', async () => {
    await services.client.checkAuth();
    renderWithServices(<SearchView onOpen={vi.fn()} onBack={() => {}} />, services);
    for (const text of ['d', 'de', 'deploy', 'deploy fail&x=1']) {
      fireEvent.change(screen.getByTestId('search-field'), { target: { value: text } });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(SEARCH_PAUSE_MS / 2);
      });
    }
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_PAUSE_MS);
    });
    expect(searches()).toEqual(['deploy fail&x=1']);
    expect(requestsTo(bridge, 'GET', '/api/messages/search')[0]!.url).toContain('q=deploy%20fail%26x%3D1');
  });

  it('shows markup in a snippet as text', async () => {
    results = [hit(1, 'bo', 'try «<img src=x onerror=alert(1)>» and <script>x</script>')];
    await search('img');
    const snippet = screen.getByTestId('search-snippet');
    expect(snippet.querySelector('img, script')).toBeNull();
    expect(snippet.textContent).toBe('try <img src=x onerror=alert(1)> and <script>x</script>');
  });

  it('opens the conversation of a hit at that message', async () => {
    results = [hit(42, 'bo', 'the «deploy»')];
    const onOpen = await search('deploy');
    fireEvent.click(screen.getByTestId('search-hit'));
    expect(onOpen).toHaveBeenCalledWith('bo', '42');
  });

  it.each([
    ['nothing found', 200, 'search-empty'],
    ['the service failing', 503, 'search-failed'],
  ])('says so on %s', async (_name, answerStatus, testId) => {
    status = answerStatus;
    await search('zzz');
    expect(screen.getByTestId(testId)).toBeTruthy();
  });
});

describe('a snippet', () => {
  it.each([
    ['no marks', 'plain words', [['plain words', false]]],
    ['marks in the middle', 'a «b» c «d»', [['a ', false], ['b', true], [' c ', false], ['d', true]]],
    ['a mark at the start', '«x» y', [['x', true], [' y', false]]],
    ['an unclosed mark', 'a «b c', [['a ', false], ['b c', true]]],
    ['a closing mark alone', 'a » b', [['a » b', false]]],
  ])('%s', (_name, snippet, parts) => {
    expect(snippetParts(snippet).map((p) => [p.text, p.hit])).toEqual(parts);
  });
});
