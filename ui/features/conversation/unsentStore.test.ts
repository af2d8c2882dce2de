import { beforeEach, describe, expect, it } from 'vitest';

import type { ShownMessage } from './shownMessage';
import { readUnsent, unsentKey, writeUnsent } from './unsentStore';

const msg = (id: string, fields: Partial<ShownMessage> = {}): ShownMessage => ({
  id,
  from: 'al',
  to: 'bo',
  content: `text ${id}`,
  timestamp: '2026-06-10T12:00:00.000Z',
  status: 'pending',
  clientId: `c-${id}`,
  ...fields,
});

const refused = { text: '@bo is not on /quarn', retryable: false };

beforeEach(() => localStorage.clear());

describe('unsent messages', () => {
  it('keeps only what was written here, and the entry goes once none is left', () => {
    writeUnsent(localStorage, 'al', 'bo', [msg('9', { from: 'bo', to: 'al', status: 'sent' }), msg('local_1'), msg('local_2', { from: 'bo', to: 'al' })]);
    expect(readUnsent(localStorage, 'al', 'bo').map((m) => m.id)).toEqual(['local_1']);
    writeUnsent(localStorage, 'al', 'bo', []);
    expect(localStorage.getItem(unsentKey('al', 'bo'))).toBeNull();
  });

  it.each([
    ['a message that was on its way comes back failed, never silently sent again', msg('local_1'), { status: 'failed', failure: { text: 'Not sent', retryable: true } }],
    ['a failure keeps its reason', msg('local_1', { status: 'failed', failure: refused }), { status: 'failed', failure: refused }],
    ['a failure whose reason cannot be read is "Not sent"', msg('local_1', { status: 'failed', failure: { text: 7 } as never }), { status: 'failed', failure: { text: 'Not sent', retryable: true } }],
    ['one the service took waits for its copy', msg('local_1', { serverId: '12' }), { status: 'pending', serverId: '12' }],
  ])('%s', (_name, written, expected) => {
    writeUnsent(localStorage, 'al', 'bo', [written]);
    const [back] = readUnsent(localStorage, 'al', 'bo');
    expect(back).toMatchObject({ id: 'local_1', content: 'text local_1', clientId: 'c-local_1', ...expected });
  });

  it('shows none of them to the other side of the conversation', () => {
    writeUnsent(localStorage, 'al', 'bo', [msg('local_1')]);
    expect(readUnsent(localStorage, 'bo', 'al')).toEqual([]);
  });

  it.each([
    ['text that is not JSON', '[{"id"', []],
    ['an object instead of a list', '{"id":"local_1"}', []],
    ['a broken record among good ones', JSON.stringify([{ id: 'local_1' }, msg('local_2'), msg('9')]), ['local_2']],
  ])('reads %s as what can be read of it', (_name, stored, expected) => {
    localStorage.setItem(unsentKey('al', 'bo'), stored);
    expect(readUnsent(localStorage, 'al', 'bo').map((m) => m.id)).toEqual(expected);
  });
});
