// Publishes the user's presence from their coding profile: 3 s after sign-in, every 5 minutes, and when
// the window comes back into view if the last publication began more than 15 s ago.
import type { ServiceClient } from '../api/ServiceClient';
import type { CodingContext } from './codingContext';
import { presenceFromProfile } from './presencePayload';

export const FIRST_PUBLICATION_MS = 3_000;
export const PUBLICATION_PERIOD_MS = 300_000;
export const REFOCUS_GAP_MS = 15_000;

/** One publication: the profile's presence, or the plain "online" presence without a profile. */
export async function publishPresence(client: Pick<ServiceClient, 'updatePresence'>, context: CodingContext): Promise<void> {
  const profile = await context.profile();
  await client.updatePresence(profile ? presenceFromProfile(profile) : undefined);
}

/** Whether a focus or visibility event should publish, given when the last publication began. */
export function shouldPublishOnReturn(visible: boolean, lastBeganAt: number | null, now: number): boolean {
  return visible && (lastBeganAt === null || now - lastBeganAt > REFOCUS_GAP_MS);
}

/** Starts the publication cadence for one signed-in handle; answers the function that stops it. */
export function startPresencePublishing(
  client: Pick<ServiceClient, 'updatePresence'>,
  context: CodingContext,
  target: { window: Window; document: Document } = { window, document },
): () => void {
  let lastBeganAt: number | null = null;
  const publish = () => {
    lastBeganAt = Date.now();
    void publishPresence(client, context);
  };
  const onReturn = () => {
    if (shouldPublishOnReturn(target.document.visibilityState === 'visible', lastBeganAt, Date.now())) publish();
  };
  const first = setTimeout(publish, FIRST_PUBLICATION_MS);
  const periodic = setInterval(publish, PUBLICATION_PERIOD_MS);
  target.window.addEventListener('focus', onReturn);
  target.document.addEventListener('visibilitychange', onReturn);
  return () => {
    clearTimeout(first);
    clearInterval(periodic);
    target.window.removeEventListener('focus', onReturn);
    target.document.removeEventListener('visibilitychange', onReturn);
  };
}
