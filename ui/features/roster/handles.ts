// Handle classes: synthetic accounts never show; the network's own agents get a section of their own.
import type { AppSettings } from '../../bridge/native';

export function isSynthetic(handle: string): boolean {
  return handle.toLowerCase().startsWith('synth-');
}

/** The agent handles from the application's settings, lower-cased. */
export function agentHandles(settings: AppSettings): ReadonlySet<string> {
  return new Set(settings.agentHandles.map((h) => h.toLowerCase()));
}
