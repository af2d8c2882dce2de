// The shell's own facilities, reached through "shell:<facility>.<operation>" invocations. The native
// side lives in shell/ (one facility class each); these wrappers are the page's only way to them.
import { invokeShell } from './invoke';
import { listen } from './events';
import type { NativeBridge } from './native';

// --- opener: web addresses in the default browser (http/https only) ---------------------------------
export function openUrl(bridge: NativeBridge, url: string): Promise<void> {
  return invokeShell(bridge, 'opener.open_url', { url }) as Promise<void>;
}

// --- downloads: a file the page made, saved into the user's downloads folder ------------------------
/** Answers where the file was saved; the shell picks the folder and never replaces a file. */
export function saveDownload(bridge: NativeBridge, name: string, text: string): Promise<{ path: string }> {
  return invokeShell(bridge, 'downloads.save', { name, text }) as Promise<{ path: string }>;
}

// --- notifications ------------------------------------------------------------------------------
export type NotificationPermission = 'granted' | 'denied';

export function notificationPermission(bridge: NativeBridge): Promise<NotificationPermission> {
  return invokeShell(bridge, 'notifications.permission_state') as Promise<NotificationPermission>;
}

export function requestNotificationPermission(bridge: NativeBridge): Promise<NotificationPermission> {
  return invokeShell(bridge, 'notifications.request_permission') as Promise<NotificationPermission>;
}

export interface NotificationRequest {
  title: string;
  body: string;
  /** Handed back unchanged when the user clicks the notification. */
  extra?: Record<string, unknown>;
  /** Buttons on the notification; a press hands `extra` back with `action` set to the button's id. */
  actions?: { id: string; label: string }[];
}

export function showNotification(bridge: NativeBridge, request: NotificationRequest): Promise<void> {
  return invokeShell(bridge, 'notifications.show', request as unknown as Record<string, unknown>) as Promise<void>;
}

/** The event the shell sends when a notification is clicked (after revealing the window). */
export const NOTIFICATION_CLICKED_EVENT = 'notification-clicked';

export function onNotificationClicked(bridge: NativeBridge, callback: (extra: Record<string, unknown>) => void): () => void {
  return listen<Record<string, unknown>>(bridge, NOTIFICATION_CLICKED_EVENT, callback);
}

// --- HTTP fetch, limited to the allowed address scopes ---------------------------------------------
export interface HttpRequest {
  method: string;
  url: string;
  headers?: Record<string, string>;
  body?: string;
  /** Whole-request limit in milliseconds; the shell applies its own default when absent. */
  timeoutMs?: number;
}

export interface HttpResponse {
  status: number;
  headers: Record<string, string>;
  body: string;
}

/** Rejects with an error text when the address is out of scope (no connection is made) or on failure. */
export function httpFetch(bridge: NativeBridge, request: HttpRequest): Promise<HttpResponse> {
  return invokeShell(bridge, 'http.fetch', request as unknown as Record<string, unknown>) as Promise<HttpResponse>;
}

// --- self-update --------------------------------------------------------------------------------
export interface UpdateRelease {
  version: string;
  notes: string;
  date: string;
}

/** The newest release when it is newer than the running version, else null. */
export function checkForUpdate(bridge: NativeBridge): Promise<UpdateRelease | null> {
  return invokeShell(bridge, 'updater.check') as Promise<UpdateRelease | null>;
}

/** Downloads the release the last check found, verifies its signature and installs it. */
export function downloadAndInstallUpdate(bridge: NativeBridge): Promise<void> {
  return invokeShell(bridge, 'updater.download_and_install') as Promise<void>;
}

// --- process ------------------------------------------------------------------------------------
export function restartApp(bridge: NativeBridge): Promise<void> {
  return invokeShell(bridge, 'process.restart') as Promise<void>;
}

export function exitApp(bridge: NativeBridge, code = 0): Promise<void> {
  return invokeShell(bridge, 'process.exit', { code }) as Promise<void>;
}

// --- window -------------------------------------------------------------------------------------
/** The only window change the page may make: its size (56 × 500 strip, 320 × 500 layout). */
export function setWindowSize(bridge: NativeBridge, width: number, height: number): Promise<void> {
  return invokeShell(bridge, 'window.set_size', { width, height }) as Promise<void>;
}

/** Whether the window stays above others (it steps back while the user is in the browser). */
export function setWindowAbove(bridge: NativeBridge, above: boolean): Promise<void> {
  return invokeShell(bridge, 'window.set_above', { above }) as Promise<void>;
}
