// The page's side of the shell bridge. The shell injects `window.__KINLET__` before any script runs;
// outside the app (unit tests, a plain browser) it is absent and every call fails clearly.

export interface AppInfo {
  name: string;
  version: string;
  identifier: string;
  dataDir: string;
}

export interface AppSettings {
  serviceOrigin: string;
  nodeSite: string;
  stunServers: string[];
  agentHandles: string[];
}

export interface NativeBridge {
  info: AppInfo;
  settings: AppSettings;
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __KINLET__?: NativeBridge;
  }
}

let override: NativeBridge | undefined;

/** Tests install a stand-in for the native side here. */
export function setNativeBridgeForTesting(bridge: NativeBridge | undefined): void {
  override = bridge;
}

export function nativeBridge(): NativeBridge {
  const bridge = override ?? window.__KINLET__;
  if (!bridge) throw new Error('not running inside Quarn Kinlet: the native bridge is missing');
  return bridge;
}

export function hasNativeBridge(): boolean {
  return (override ?? window.__KINLET__) !== undefined;
}
