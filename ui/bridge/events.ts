import { nativeBridge } from './native';

/** Subscribes to an application-wide event from the backend; answers the unsubscribe function. */
export function listen<T = unknown>(event: string, callback: (payload: T) => void): () => void {
  return nativeBridge().listen(event, (payload) => callback(payload as T));
}
