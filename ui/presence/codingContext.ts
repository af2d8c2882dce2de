// The user interface's wrappers of the two extraction commands. The coding profile is cached for a
// minute so that publications close together do not touch the activity database again.
import type { CodingDNA, SessionTurn } from '../bridge/commands';
import { invoke } from '../bridge/invoke';

export const PROFILE_CACHE_MS = 60_000;

interface ProfileCache {
  profile: CodingDNA | null;
  fetchedAt: number;
}

let cache: ProfileCache | null = null;

export async function getCodingContext(): Promise<CodingDNA | null> {
  if (cache?.profile && Date.now() - cache.fetchedAt < PROFILE_CACHE_MS) return cache.profile;
  try {
    const answer = await invoke('extract_coding_context');
    const profile = answer ?? null;
    cache = { profile, fetchedAt: Date.now() };
    return profile;
  } catch (error) {
    console.warn('[ContextExtractor] Failed to extract:', error);
    return cache?.profile ?? null;
  }
}

export async function getRecentTurns(limit = 10): Promise<SessionTurn[]> {
  try {
    const answer = await invoke('extract_recent_turns', { limit });
    return Array.isArray(answer) ? answer : [];
  } catch (error) {
    console.warn('[ContextExtractor] Failed to extract turns:', error);
    return [];
  }
}

/** The cache lives for the whole process; tests start each case without one. */
export function clearCodingContextCacheForTesting(): void {
  cache = null;
}
