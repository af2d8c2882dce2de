import { describe, expect, it } from 'vitest';

import type { ChatMessage } from '../../api/records';
import { keepingEarlierPages, oldestServiceId, withOlderPage } from './history';
import type { ShownMessage } from './shownMessage';

const m = (id: string | number): ShownMessage => ({ id: String(id), from: 'bo', to: 'al', content: `m${id}`, timestamp: '2026-06-10T12:00:00.000Z', status: 'sent' });
const ids = (list: readonly ChatMessage[]) => list.map((x) => x.id);
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => m(from + i));

describe('paging back through a conversation', () => {
  it.each([
    ['a page in front of what is shown', range(51, 60), range(41, 50), range(41, 60)],
    ['a page overlapping what is shown (no repeat)', range(51, 60), range(45, 55), range(45, 60)],
    ['a page out of order', range(5, 6), [m(3), m(1), m(4), m(2)], range(1, 6)],
    ['an empty page (the first message was reached)', range(1, 3), [], range(1, 3)],
    ['a page with a message twice', range(5, 6), [m(3), m(4), m(4)], range(3, 6)],
  ])('%s', (_name, shown, page, result) => {
    expect(ids(withOlderPage(shown, page))).toEqual(ids(result));
  });

  it('keeps local messages where they are and asks for the page before the oldest message the service sent', () => {
    const local: ShownMessage = { ...m(0), id: 'local_1', status: 'pending' };
    const shown = [...range(20, 22), local];
    expect(oldestServiceId(shown)).toBe('20');
    expect(oldestServiceId([local])).toBeNull();
    expect(ids(withOlderPage(shown, range(18, 19)))).toEqual(['18', '19', '20', '21', '22', 'local_1']);
  });

  it('walks back to the first message with no gap and no repeat while newer messages arrive', () => {
    const service = range(1, 250);
    const read = () => service.slice(-200);
    const before = (id: string, limit: number) => service.filter((x) => Number(x.id) < Number(id)).slice(-limit);
    let shown: ShownMessage[] = read();
    for (let step = 0; step < 10; step++) {
      service.push(m(251 + step)); // a message arrives while the reader pages back
      shown = withOlderPage(shown, before(oldestServiceId(shown)!, 20));
      const fetched = read();
      shown = keepingEarlierPages(shown, fetched, fetched);
    }
    expect(ids(shown)).toEqual(ids(range(1, 260)));
  });

  it('a read of the newest messages leaves earlier pages in front, and replaces only what it holds', () => {
    const shown = range(1, 10);
    const fetched = range(6, 12);
    expect(ids(keepingEarlierPages(shown, fetched, fetched))).toEqual(ids(range(1, 12)));
    expect(ids(keepingEarlierPages(shown, [], []))).toEqual([]);
  });
});
