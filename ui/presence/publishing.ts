// Publishes the user's presence from their coding profile: 3 s after sign-in, every 5 minutes, when
// the window comes back into view if the last publication began more than 15 s ago, and at once when
// the privacy settings change. What is published is what those settings let leave the machine.
import type { ServiceClient } from '../api/ServiceClient';
import type { CodingContext } from './codingContext';
import { presenceFromProfile } from './presencePayload';
import { OPEN, privatePresence, type PrivacySettings } from './privacy';

export interface PresencePublisher extends Pick<ServiceClient, 'updatePresence'> {
  /** Takes the user off everyone's list (invisible). */
  goOffline?(): Promise<void>;
}

export interface PrivacySource {
  current(): PrivacySettings;
  subscribe(listener: (settings: PrivacySettings) => void): () => void;
}

export const FIRST_PUBLICATION_MS = 3_000;
export const PUBLICATION_PERIOD_MS = 300_000;
export const REFOCUS_GAP_MS = 15_000;

/** One publication: the profile's presence (or the plain "online" one without a profile), as private as asked. */
export async function publishPresence(client: PresencePublisher, context: CodingContext, privacy: PrivacySettings = OPEN): Promise<void> {
  if (privacy.invisible) {
    await client.goOffline?.();
    return;
  }
  const profile = await context.profile();
  if (!profile) {
    await client.updatePresence(undefined);
    return;
  }
  const shown = privatePresence(presenceFromProfile(profile), profile, privacy, Date.now());
  if (shown === 'offline') await client.goOffline?.();
  else await client.updatePresence(shown);
}

/** Whether a focus or visibility event should publish, given when the last publication began. */
export function shouldPublishOnReturn(visible: boolean, lastBeganAt: number | null, now: number): boolean {
  return visible && (lastBeganAt === null || now - lastBeganAt > REFOCUS_GAP_MS);
}

/** Starts the publication cadence for one signed-in handle; answers the function that stops it. */
export function startPresencePublishing(
  client: PresencePublisher,
  context: CodingContext,
  target: { window: Window; document: Document } = { window, document },
  privacy?: PrivacySource,
): () => void {
  let lastBeganAt: number | null = null;
  const publish = () => {
    lastBeganAt = Date.now();
    void publishPresence(client, context, privacy?.current());
  };
  const unsubscribe = privacy?.subscribe(() => publish());
  const onReturn = () => {
    if (shouldPublishOnReturn(target.document.visibilityState === 'visible', lastBeganAt, Date.now())) publish();
  };
  const first = setTimeout(publish, FIRST_PUBLICATION_MS);
  const periodic = setInterval(publish, PUBLICATION_PERIOD_MS);
  target.window.addEventListener('focus', onReturn);
  target.document.addEventListener('visibilitychange', onReturn);
  return () => {
    unsubscribe?.();
    clearTimeout(first);
    clearInterval(periodic);
    target.window.removeEventListener('focus', onReturn);
    target.document.removeEventListener('visibilitychange', onReturn);
  };
}
