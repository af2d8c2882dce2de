// The history further back than the newest read: pages the app fetched as the reader scrolled up. The
// service's ids only grow, so order by id is the conversation's order, and a page is exactly the
// messages older than the oldest shown: whatever arrives meanwhile lands at the newest end.
import type { ChatMessage } from '../../api/records';
import type { ShownMessage } from './shownMessage';
import { isLocal } from './threadCache';

/** How many of the newest messages a read without a limit answers: a shorter read is the whole conversation. */
export const NEWEST_READ = 200;

/** How many messages one step back fetches. */
export const HISTORY_PAGE = 50;

function order(id: string): number {
  const n = Number(id);
  return Number.isSafeInteger(n) ? n : Number.POSITIVE_INFINITY;
}

/** The oldest message the service holds among those shown (the next page is before it), or null. */
export function oldestServiceId(shown: readonly ChatMessage[]): string | null {
  let oldest: string | null = null;
  for (const m of shown) if (!isLocal(m) && (oldest === null || order(m.id) < order(oldest))) oldest = m.id;
  return oldest;
}

/** Whether `id` is older than everything the service sent that is shown. */
export function isOlderThanShown(id: string, shown: readonly ChatMessage[]): boolean {
  const oldest = oldestServiceId(shown);
  return oldest !== null && order(id) < order(oldest);
}

/** What is shown once an older page arrives: its messages older than those shown, in order, in front. */
export function withOlderPage(shown: readonly ShownMessage[], page: readonly ChatMessage[]): ShownMessage[] {
  const older = page.filter((m) => isOlderThanShown(m.id, shown)).sort((a, b) => order(a.id) - order(b.id));
  const unique = older.filter((m, i) => i === 0 || m.id !== older[i - 1]!.id);
  return [...unique, ...shown];
}

/**
 * What is shown after a read of the newest messages (`reconciled`, made from `fetched`): the pages
 * fetched earlier that are older than the whole read stay in front of it, so the reader's place in the
 * history is not taken away by the next read.
 */
export function keepingEarlierPages(shown: readonly ShownMessage[], fetched: readonly ChatMessage[], reconciled: ShownMessage[]): ShownMessage[] {
  const first = oldestServiceId(fetched);
  if (first === null) return reconciled;
  const earlier = shown.filter((m) => !isLocal(m) && order(m.id) < order(first));
  return earlier.length > 0 ? [...earlier, ...reconciled] : reconciled;
}
