// The user interface's side of the two extraction commands. The coding profile is cached for a minute
// so that publications close together do not touch the activity database again; the app holds one
// reader for its whole run.
import type { CodingDNA, SessionTurn } from '../bridge/commands';
import { invoke } from '../bridge/invoke';
import type { NativeBridge } from '../bridge/native';

export const PROFILE_CACHE_MS = 60_000;

interface ProfileCache {
  profile: CodingDNA | null;
  fetchedAt: number;
}

export class CodingContext {
  private cache: ProfileCache | null = null;

  constructor(private readonly bridge: NativeBridge) {}

  async profile(): Promise<CodingDNA | null> {
    const cache = this.cache;
    if (cache?.profile && Date.now() - cache.fetchedAt < PROFILE_CACHE_MS) return cache.profile;
    try {
      const answer = await invoke(this.bridge, 'extract_coding_context');
      const profile = answer ?? null;
      this.cache = { profile, fetchedAt: Date.now() };
      return profile;
    } catch (error) {
      console.warn('[ContextExtractor] Failed to extract:', error);
      return this.cache?.profile ?? null;
    }
  }

  async recentTurns(limit = 10): Promise<SessionTurn[]> {
    try {
      const answer = await invoke(this.bridge, 'extract_recent_turns', { limit });
      return Array.isArray(answer) ? answer : [];
    } catch (error) {
      console.warn('[ContextExtractor] Failed to extract turns:', error);
      return [];
    }
  }
}
