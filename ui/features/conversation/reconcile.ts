// Messages the user sent show at once as local messages; each gives way to the service's copy once a
// fetch brings it.
import type { ChatMessage } from '../../api/records';
import { isLocal } from './threadCache';

/** How far apart a local message and the service's copy of it may be stamped. */
export const COPY_WINDOW_MS = 30_000;

/**
 * A message made here before the service has it. Its id is "local_" and the time in milliseconds,
 * moved on by a millisecond while it would repeat one already shown (retry finds a message by its id).
 */
export function localMessage(from: string, to: string, content: string, now: Date, shown: readonly ChatMessage[]): ChatMessage {
  const taken = new Set(shown.map((m) => m.id));
  let ms = now.getTime();
  while (taken.has(`local_${ms}`)) ms += 1;
  return { id: `local_${ms}`, from, to, content, timestamp: new Date(ms).toISOString(), status: 'pending' };
}

function isCopyOf(copy: ChatMessage, local: ChatMessage): boolean {
  if (copy.content !== local.content || copy.from !== local.from) return false;
  const apart = Math.abs(Date.parse(copy.timestamp) - Date.parse(local.timestamp));
  return apart < COPY_WINDOW_MS;
}

/**
 * What is shown after a fetch: the fetched list, then the local messages still waiting for their copy.
 * Failed local messages are dropped. A fetched message stands for at most one local message, and never
 * for one sent after it was already shown: otherwise a second "ok" sent within 30 s of the first would
 * vanish before the service had it, and its failure could no longer be shown.
 */
export function reconcile(shown: readonly ChatMessage[], fetched: readonly ChatMessage[]): ChatMessage[] {
  const known = new Set(shown.filter((m) => !isLocal(m)).map((m) => m.id));
  const unclaimed = fetched.filter((m) => !known.has(m.id));
  const waiting: ChatMessage[] = [];
  for (const local of shown) {
    if (!isLocal(local) || local.status !== 'pending') continue;
    const copy = unclaimed.findIndex((m) => isCopyOf(m, local));
    if (copy >= 0) unclaimed.splice(copy, 1);
    else waiting.push(local);
  }
  return [...fetched, ...waiting];
}
