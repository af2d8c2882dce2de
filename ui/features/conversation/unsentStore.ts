// Messages the user wrote that the service has not confirmed yet, kept beside the thread cache so that
// closing the app loses none of them. They come back unsent: nothing is sent again without the user
// asking, except that one the service already took (it answered with its id) waits for its copy.
import type { ShownMessage } from './shownMessage';
import { NOT_SENT, type SendFailure } from './sendFailure';
import { asChatMessage, isLocal, pairKey } from './threadCache';

const KEY_PREFIX = 'quarn_unsent_';

export function unsentKey(a: string, b: string): string {
  return pairKey(KEY_PREFIX, a, b);
}

function optionalText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function asFailure(value: unknown): SendFailure | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const { text, retryable } = value as Record<string, unknown>;
  return typeof text === 'string' && text !== '' && typeof retryable === 'boolean' ? { text, retryable } : undefined;
}

/** One stored record as it comes back: confirmed by the service, or failed with its reason. */
function restored(value: unknown, from: string): ShownMessage | null {
  const message = asChatMessage(value);
  if (!message || !isLocal(message) || message.from !== from) return null;
  const v = value as Record<string, unknown>;
  const shown: ShownMessage = { ...message };
  const clientId = optionalText(v.clientId);
  const serverId = optionalText(v.serverId);
  if (clientId) shown.clientId = clientId;
  if (serverId) return { ...shown, serverId, status: 'pending' };
  return { ...shown, status: 'failed', failure: (message.status === 'failed' && asFailure(v.failure)) || NOT_SENT };
}

/** `handle`'s unsent messages to `other`; unreadable records are left out. */
export function readUnsent(storage: Storage | null, handle: string, other: string): ShownMessage[] {
  try {
    const text = storage?.getItem(unsentKey(handle, other));
    const stored: unknown = text ? JSON.parse(text) : [];
    if (!Array.isArray(stored)) return [];
    return stored.map((s) => restored(s, handle)).filter((m): m is ShownMessage => m !== null);
  } catch {
    return [];
  }
}

/** Keeps the messages made here among `shown`; none left removes the entry. */
export function writeUnsent(storage: Storage | null, handle: string, other: string, shown: readonly ShownMessage[]): void {
  const unsent = shown.filter((m) => isLocal(m) && m.from === handle);
  try {
    if (unsent.length === 0) storage?.removeItem(unsentKey(handle, other));
    else storage?.setItem(unsentKey(handle, other), JSON.stringify(unsent));
  } catch {
    // A full or refused storage: the messages still show; only a restart would lose them.
  }
}
