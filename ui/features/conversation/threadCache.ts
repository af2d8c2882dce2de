// The local copy of each conversation, so that reopening one shows its history before the service
// answers. Only messages the service has confirmed are kept: a local message that was never delivered
// must not come back from the cache looking as if it had been.
import type { ChatMessage, ChatMessageStatus } from '../../api/records';

export const THREAD_CACHE_LIMIT = 100;
const KEY_PREFIX = 'quarn_thread_';
const STATUSES: readonly ChatMessageStatus[] = ['sent', 'read', 'pending', 'failed'];

/** A storage key for something of the conversation of `a` and `b`: the same from both sides. */
export function pairKey(prefix: string, a: string, b: string): string {
  return prefix + [a, b].sort().join('_');
}

export function threadCacheKey(a: string, b: string): string {
  return pairKey(KEY_PREFIX, a, b);
}

export function isLocal(message: ChatMessage): boolean {
  return message.id.startsWith('local_');
}

/** A message the service holds: neither made here nor waiting for, or refused by, the service. */
export function isConfirmed(message: ChatMessage): boolean {
  return !isLocal(message) && message.status !== 'pending' && message.status !== 'failed';
}

/** What a fetched conversation leaves in the cache: its last confirmed messages. */
export function cacheable(messages: readonly ChatMessage[]): ChatMessage[] {
  return messages.filter(isConfirmed).slice(-THREAD_CACHE_LIMIT);
}

/** A stored record read back as a message; null when any field is missing or of the wrong kind. */
export function asChatMessage(value: unknown): ChatMessage | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  const texts = [v.id, v.from, v.to, v.content, v.timestamp];
  if (!texts.every((t) => typeof t === 'string')) return null;
  if (!STATUSES.includes(v.status as ChatMessageStatus)) return null;
  const { id, from, to, content, timestamp, status } = v as unknown as ChatMessage;
  return { id, from, to, content, timestamp, status };
}

/** The cached conversation of `a` and `b`; empty when there is none or the entry is unreadable. */
export function readThreadCache(storage: Storage | null, a: string, b: string): ChatMessage[] {
  try {
    const text = storage?.getItem(threadCacheKey(a, b));
    if (!text) return [];
    const stored: unknown = JSON.parse(text);
    if (!Array.isArray(stored)) return [];
    const messages = stored.map(asChatMessage);
    // A partly broken entry is not trusted at all: it reads as no cache.
    return messages.every((m): m is ChatMessage => m !== null) ? messages : [];
  } catch {
    return [];
  }
}

/** Stores what `fetched` leaves in the cache; a full or refused storage is not an error worth showing. */
export function writeThreadCache(storage: Storage | null, a: string, b: string, fetched: readonly ChatMessage[]): void {
  try {
    storage?.setItem(threadCacheKey(a, b), JSON.stringify(cacheable(fetched)));
  } catch {
    // The conversation still shows; only the next opening starts without its history.
  }
}

/** The web view's local storage, or null where reading it is refused. */
export function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
