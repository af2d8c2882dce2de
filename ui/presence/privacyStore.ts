// The user's privacy settings for this machine, kept in local storage; whoever publishes or shares
// reads them at each turn and hears of each change at once.
import { readPrivacy, type PrivacySettings } from './privacy';

export const PRIVACY_KEY = 'kinlet_privacy';

export class PrivacyStore {
  // Read from storage when first asked for: starting the app reads nothing it does not need yet.
  private settings: PrivacySettings | null = null;
  private readonly listeners = new Set<(settings: PrivacySettings) => void>();

  current(): PrivacySettings {
    if (this.settings === null) {
      let stored: string | null = null;
      try {
        stored = localStorage.getItem(PRIVACY_KEY);
      } catch {
        // Without storage the settings hold for this run.
      }
      this.settings = readPrivacy(stored);
    }
    return this.settings;
  }

  update(change: Partial<PrivacySettings>): void {
    const settings = { ...this.current(), ...change };
    this.settings = settings;
    try {
      localStorage.setItem(PRIVACY_KEY, JSON.stringify(settings));
    } catch {
      // Kept for this run only.
    }
    for (const listener of Array.from(this.listeners)) listener(settings);
  }

  subscribe(listener: (settings: PrivacySettings) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

