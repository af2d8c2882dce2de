import type { NativeBridge } from './native';

/** Payload of the "transcription" event: one recognised piece of speech. */
export interface TranscriptionEvent {
  text: string;
  /** The local time the piece was recognised, as the backend writes it: "HH:MM:SS". */
  timestamp: string;
}

/** Subscribes to an application-wide event from the backend; answers the unsubscribe function. */
export function listen<T = unknown>(bridge: NativeBridge, event: string, callback: (payload: T) => void): () => void {
  return bridge.listen(event, (payload) => callback(payload as T));
}
