// Handle classes: synthetic accounts never show; the network's own agents get a section of their own.
import { hasNativeBridge, nativeBridge } from '../../bridge/native';

export function isSynthetic(handle: string): boolean {
  return handle.toLowerCase().startsWith('synth-');
}

/** The agent handles from the application's settings, lower-cased. */
export function agentHandles(): ReadonlySet<string> {
  const listed = hasNativeBridge() ? nativeBridge().settings.agentHandles : [];
  return new Set(listed.map((h) => h.toLowerCase()));
}
