// A message as the conversation shows it: the service's record, or one made here with what only this
// side knows about it.
import type { ChatMessage } from '../../api/records';
import type { SendFailure } from './sendFailure';

export interface ShownMessage extends ChatMessage {
  /** Names a message made here across its attempts and restarts of the app. */
  clientId?: string;
  /** The service's id once it took the message, until a read brings its copy. */
  serverId?: string;
  /** Why the last attempt failed (with status "failed"). */
  failure?: SendFailure;
}

/** 128 random bits as hex: unique enough to name a message, and available outside secure contexts. */
export function newClientId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
