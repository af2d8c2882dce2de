// Messages the user sent show at once as local messages; each gives way to the service's copy once a
// fetch brings it. Until then, and for as long as it is unsent, a local message keeps its place.
import type { ChatMessage } from '../../api/records';
import type { ShownMessage } from './shownMessage';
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

function isCopyOf(copy: ChatMessage, local: ShownMessage): boolean {
  // The service named its copy when it took the message.
  if (local.serverId !== undefined) return copy.id === local.serverId;
  // A refusal of the message itself leaves no copy: a look-alike is someone else's message.
  if (local.status === 'failed' && local.failure?.retryable === false) return false;
  // A failed attempt may still have reached the service (its answer was what got lost).
  if (copy.content !== local.content || copy.from !== local.from) return false;
  const apart = Math.abs(Date.parse(copy.timestamp) - Date.parse(local.timestamp));
  return apart < COPY_WINDOW_MS;
}

/**
 * What is shown after a fetch: the fetched list, with each local message still waiting for its copy (or
 * unsent) right after the message it followed when it was written, or at the end when that one is not
 * in the list. A fetched message stands for at most one local message, and never for one sent after it
 * was already shown: otherwise a second "ok" sent within 30 s of the first would vanish before the
 * service had it, and its failure could no longer be shown.
 */
export function reconcile(shown: readonly ShownMessage[], fetched: readonly ChatMessage[]): ShownMessage[] {
  const known = new Set(shown.filter((m) => !isLocal(m)).map((m) => m.id));
  const unclaimed = fetched.filter((m) => !known.has(m.id));
  const fetchedIds = new Set(fetched.map((m) => m.id));
  const following = new Map<string, ShownMessage[]>();
  const atEnd: ShownMessage[] = [];
  let before: string | null = null;
  for (const m of shown) {
    if (!isLocal(m)) {
      before = m.id;
      continue;
    }
    const copy = unclaimed.findIndex((c) => isCopyOf(c, m));
    if (copy >= 0) unclaimed.splice(copy, 1);
    else if (before !== null && fetchedIds.has(before)) following.set(before, [...(following.get(before) ?? []), m]);
    else atEnd.push(m);
  }
  return [...fetched.flatMap((m) => [m, ...(following.get(m.id) ?? [])]), ...atEnd];
}
