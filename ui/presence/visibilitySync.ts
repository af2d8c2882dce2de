// The service keeps the user's visibility too, so that whatever else publishes for them (their
// agent's tools sign in as the same person) cannot put them back online while they are invisible
// or paused. The app's own settings are what the user chose; the service gets a copy of them.
import type { ServiceAnswer } from '../api/ServiceClient';
import type { PrivacySettings } from './privacy';
import type { PrivacyStore } from './privacyStore';

/** The furthest ahead the service keeps a pause; "until resumed" is sent as this and renewed. */
export const SERVICE_PAUSE_LIMIT_MS = 29 * 24 * 3_600_000;
/** How often a pause "until resumed" is sent again, so it never runs out on the service. */
export const RENEW_MS = 24 * 3_600_000;
/** A copy the service did not take is sent again after this long (and at every change). */
export const RETRY_MS = 30_000;

export interface Visibility {
  invisible: boolean;
  pausedUntil: number | null;
}

/** What the service is told: a pause that has ended is none, and no pause runs past the service's limit. */
export function serviceVisibility(settings: PrivacySettings, now: number): Visibility {
  const until = settings.pausedUntil;
  const pausedUntil = until === null || until <= now ? null : Math.min(until, now + SERVICE_PAUSE_LIMIT_MS);
  return { invisible: settings.invisible, pausedUntil };
}

export interface VisibilityDeps {
  put(visibility: Visibility): Promise<Pick<ServiceAnswer, 'ok'>>;
  now(): number;
  setTimeout(run: () => void, ms: number): number;
  clearTimeout(id: number): void;
}

/**
 * Sends the visibility now, at each change of it, again after a failure, and daily while a pause
 * has no end. Answers the stop.
 */
export function startVisibilitySync(store: PrivacyStore, deps: VisibilityDeps): () => void {
  let sent: string | null = null;
  let timer: number | null = null;
  let stopped = false;
  let sending = false;
  let again = false;

  const schedule = (ms: number) => {
    if (timer !== null) deps.clearTimeout(timer);
    timer = deps.setTimeout(() => {
      timer = null;
      sent = null;
      void send();
    }, ms);
  };

  const send = async (): Promise<void> => {
    if (stopped) return;
    if (sending) {
      again = true;
      return;
    }
    const settings = store.current();
    const key = JSON.stringify([settings.invisible, settings.pausedUntil]);
    if (key === sent) return;
    const visibility = serviceVisibility(settings, deps.now());
    sending = true;
    let ok = false;
    try {
      ok = (await deps.put(visibility)).ok;
    } catch {
      ok = false;
    }
    sending = false;
    if (stopped) return;
    if (ok) {
      sent = key;
      const until = settings.pausedUntil;
      if (visibility.pausedUntil !== null && until !== null && until > visibility.pausedUntil) schedule(RENEW_MS);
    } else {
      schedule(RETRY_MS);
    }
    if (again) {
      again = false;
      await send();
    }
  };

  const unsubscribe = store.subscribe(() => void send());
  void send();
  return () => {
    stopped = true;
    unsubscribe();
    if (timer !== null) deps.clearTimeout(timer);
  };
}
