import { describe, expect, it } from 'vitest';

import type { ChatMessage } from '../../api/records';
import { localMessage, reconcile } from './reconcile';
import type { ShownMessage } from './shownMessage';

const T0 = Date.parse('2026-06-10T12:00:00.000Z');
const at = (seconds: number) => new Date(T0 + seconds * 1000).toISOString();

function local(id: number, content: string, seconds: number, status: ChatMessage['status'] = 'pending'): ShownMessage {
  return { id: `local_${id}`, from: 'al', to: 'bo', content, timestamp: at(seconds), status };
}

const unreachable = (m: ShownMessage): ShownMessage => ({ ...m, status: 'failed', failure: { text: "Can't reach /quarn", retryable: true } });
const refused = (m: ShownMessage): ShownMessage => ({ ...m, status: 'failed', failure: { text: '@cy is not on /quarn', retryable: false } });
const taken = (m: ShownMessage, serverId: string): ShownMessage => ({ ...m, serverId });

function server(id: string, content: string, seconds: number, from = 'al'): ChatMessage {
  return { id, from, to: from === 'al' ? 'bo' : 'al', content, timestamp: at(seconds), status: 'sent' };
}

const ids = (messages: readonly ChatMessage[]) => messages.map((m) => m.id);

describe('reconciling local messages with a fetch', () => {
  it.each([
    ['a local message stays while the service has no copy', [local(1, 'hi', 0)], [server('9', 'yo', 1, 'bo')], ['9', 'local_1']],
    ['the copy replaces it', [local(1, 'hi', 0)], [server('9', 'hi', 2)], ['9']],
    ['a copy from the other side is no copy', [local(1, 'hi', 0)], [server('9', 'hi', 2, 'bo')], ['9', 'local_1']],
    ['a copy 30 s away or more is no copy', [local(1, 'hi', 0)], [server('9', 'hi', 30)], ['9', 'local_1']],
    ['a copy stamped a little before (clocks differ) still is one', [local(1, 'hi', 0)], [server('9', 'hi', -29)], ['9']],
    ['a failed message stays', [unreachable(local(1, 'hi', 0))], [], ['local_1']],
    ['a failed message stays through a list that has other messages', [unreachable(local(1, 'hi', 0))], [server('9', 'yo', 1, 'bo')], ['9', 'local_1']],
    ['a message whose answer got lost gives way to the copy the service did keep', [unreachable(local(1, 'hi', 0))], [server('9', 'hi', 1)], ['9']],
    ['a refused message has no copy, however alike', [refused(local(1, 'hi', 0))], [server('9', 'hi', 1)], ['9', 'local_1']],
    ['a message the service named is claimed by that copy alone', [taken(local(1, 'hi', 0), '10')], [server('9', 'hi', 1), server('10', 'hi', 2)], ['9', '10']],
    ['and waits for it, whatever looks alike', [taken(local(1, 'hi', 0), '10')], [server('9', 'hi', 1)], ['9', 'local_1']],
    ['locals follow the fetched list in the order sent', [local(1, 'a', 0), local(2, 'b', 1)], [server('9', 'x', 0, 'bo')], ['9', 'local_1', 'local_2']],
  ])('%s', (_name, shown, fetched, expected) => {
    expect(ids(reconcile(shown, fetched))).toEqual(expected);
  });

  it('keeps a second "hi" sent 40 s later until its own copy arrives', () => {
    let shown = [local(1, 'hi', 0)];
    shown = reconcile(shown, [server('9', 'hi', 1)]);
    shown = [...shown, local(2, 'hi', 40)];
    shown = reconcile(shown, [server('9', 'hi', 1)]);
    expect(ids(shown)).toEqual(['9', 'local_2']);
    expect(ids(reconcile(shown, [server('9', 'hi', 1), server('10', 'hi', 41)]))).toEqual(['9', '10']);
  });

  it('does not take a message already shown for the copy of a newer one with the same text', () => {
    // "ok" confirmed, then "ok" again 5 s later: the first copy must not make the second vanish before
    // the service has it (its failure could then not be shown).
    const shown = [server('9', 'ok', 0), local(2, 'ok', 5)];
    expect(ids(reconcile(shown, [server('9', 'ok', 0)]))).toEqual(['9', 'local_2']);
  });

  it.each([
    ['stays after the message it followed when newer ones arrive', [server('1', 'a', 0, 'bo'), unreachable(local(2, 'b', 1))], ['1', 'local_2', '3']],
    ['keeps its order with the local messages after it', [server('1', 'a', 0, 'bo'), unreachable(local(2, 'b', 1)), local(3, 'c', 2)], ['1', 'local_2', 'local_3', '3']],
    ['goes to the end when the message it followed is no longer listed', [server('0', 'z', -9, 'bo'), unreachable(local(2, 'b', 1))], ['1', '3', 'local_2']],
  ])('an unsent message %s', (_name, shown, expected) => {
    const fetched = [server('1', 'a', 0, 'bo'), server('3', 'later', 5, 'bo')];
    expect(ids(reconcile(shown, fetched))).toEqual(expected);
  });

  it('lets one copy stand for one local message only', () => {
    const shown = [local(1, 'ok', 0), local(2, 'ok', 1)];
    expect(ids(reconcile(shown, [server('9', 'ok', 1)]))).toEqual(['9', 'local_2']);
    expect(ids(reconcile(shown, [server('9', 'ok', 1), server('10', 'ok', 2)]))).toEqual(['9', '10']);
  });
});

describe('local messages', () => {
  it('are pending, stamped now, with the time in their id, never repeating one shown', () => {
    const now = new Date(T0);
    const first = localMessage('al', 'bo', 'hi', now, []);
    expect(first).toEqual({ id: `local_${T0}`, from: 'al', to: 'bo', content: 'hi', timestamp: at(0), status: 'pending' });
    expect(localMessage('al', 'bo', 'again', now, [first]).id).toBe(`local_${T0 + 1}`);
  });
});
