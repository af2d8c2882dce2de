// The page's side of the shell bridge. The shell injects `window.__KINLET__` before any script runs;
// outside the app (unit tests, a plain browser) it is absent. The entry hands the injected bridge to
// the app's services, and everything that talks to the native side reaches it through them.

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

export const MISSING_BRIDGE = 'not running inside Quarn Kinlet: the native bridge is missing';
