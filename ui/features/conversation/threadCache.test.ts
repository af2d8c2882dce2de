import { describe, expect, it } from 'vitest';

import type { ChatMessage } from '../../api/records';
import { cacheable, readThreadCache, threadCacheKey, writeThreadCache } from './threadCache';

const msg = (id: string, fields: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  from: 'bo',
  to: 'al',
  content: `text ${id}`,
  timestamp: '2026-06-10T12:00:00.000Z',
  status: 'sent',
  ...fields,
});

describe('thread cache', () => {
  it('uses one key for both sides of a conversation', () => {
    expect(threadCacheKey('omega', 'alpha')).toBe('quarn_thread_alpha_omega');
    expect(threadCacheKey('alpha', 'omega')).toBe('quarn_thread_alpha_omega');
  });

  it('keeps the last 100 confirmed messages of a fetch, nothing local, pending or failed', () => {
    const fetched = Array.from({ length: 150 }, (_, i) => msg(String(i + 1), { status: i % 2 ? 'read' : 'sent' }));
    expect(cacheable(fetched).map((m) => m.id)).toEqual(fetched.slice(50).map((m) => m.id));
    const mixed = [msg('1'), msg('local_5', { status: 'sent' }), msg('2', { status: 'pending' }), msg('3', { status: 'failed' }), msg('4', { status: 'read' })];
    expect(cacheable(mixed).map((m) => m.id)).toEqual(['1', '4']);
  });

  it('reads back what it wrote, from either side', () => {
    localStorage.clear();
    const fetched = [msg('1'), msg('2', { from: 'al', to: 'bo', status: 'read' })];
    writeThreadCache(localStorage, 'bo', 'al', fetched);
    expect(readThreadCache(localStorage, 'al', 'bo')).toEqual(fetched);
  });

  it.each([
    ['no entry', null],
    ['text that is not JSON', '[{"id"'],
    ['an object instead of a list', '{"id":"1"}'],
    ['a record with a missing field', JSON.stringify([msg('1'), { id: '2', from: 'bo', to: 'al', status: 'sent' }])],
    ['a record with an unknown status', JSON.stringify([{ ...msg('1'), status: 'lost' }])],
    ['a list with null in it', JSON.stringify([null])],
  ])('reads %s as an empty conversation', (_name, stored) => {
    localStorage.clear();
    if (stored !== null) localStorage.setItem('quarn_thread_al_bo', stored);
    expect(readThreadCache(localStorage, 'al', 'bo')).toEqual([]);
  });

  it('survives a storage that refuses to read or write', () => {
    const refusing = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
    } as unknown as Storage;
    expect(readThreadCache(refusing, 'al', 'bo')).toEqual([]);
    expect(() => writeThreadCache(refusing, 'al', 'bo', [msg('1')])).not.toThrow();
  });
});
