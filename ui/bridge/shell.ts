// The shell's own facilities, reached through "shell:<facility>.<operation>" invocations. The native
// side lives in shell/ (one facility class each); these wrappers are the page's only way to them.
import { invokeShell } from './invoke';
import { listen } from './events';

// --- opener: web addresses in the default browser (http/https only) ---------------------------------
export function openUrl(url: string): Promise<void> {
  return invokeShell('opener.open_url', { url }) as Promise<void>;
}

// --- notifications ------------------------------------------------------------------------------
export type NotificationPermission = 'granted' | 'denied';

export function notificationPermission(): Promise<NotificationPermission> {
  return invokeShell('notifications.permission_state') as Promise<NotificationPermission>;
}

export function requestNotificationPermission(): Promise<NotificationPermission> {
  return invokeShell('notifications.request_permission') as Promise<NotificationPermission>;
}

export interface NotificationRequest {
  title: string;
  body: string;
  /** Handed back unchanged when the user clicks the notification. */
  extra?: Record<string, unknown>;
}

export function showNotification(request: NotificationRequest): Promise<void> {
  return invokeShell('notifications.show', request as unknown as Record<string, unknown>) as Promise<void>;
}

/** The event the shell sends when a notification is clicked (after revealing the window). */
export const NOTIFICATION_CLICKED_EVENT = 'notification-clicked';

export function onNotificationClicked(callback: (extra: Record<string, unknown>) => void): () => void {
  return listen<Record<string, unknown>>(NOTIFICATION_CLICKED_EVENT, callback);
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
export function httpFetch(request: HttpRequest): Promise<HttpResponse> {
  return invokeShell('http.fetch', request as unknown as Record<string, unknown>) as Promise<HttpResponse>;
}

// --- self-update --------------------------------------------------------------------------------
export interface UpdateRelease {
  version: string;
  notes: string;
  date: string;
}

/** The newest release when it is newer than the running version, else null. */
export function checkForUpdate(): Promise<UpdateRelease | null> {
  return invokeShell('updater.check') as Promise<UpdateRelease | null>;
}

/** Downloads the release the last check found, verifies its signature and installs it. */
export function downloadAndInstallUpdate(): Promise<void> {
  return invokeShell('updater.download_and_install') as Promise<void>;
}

// --- process ------------------------------------------------------------------------------------
export function restartApp(): Promise<void> {
  return invokeShell('process.restart') as Promise<void>;
}

export function exitApp(code = 0): Promise<void> {
  return invokeShell('process.exit', { code }) as Promise<void>;
}

// --- window -------------------------------------------------------------------------------------
/** The only window change the page may make: its size (56 × 500 strip, 320 × 500 layout). */
export function setWindowSize(width: number, height: number): Promise<void> {
  return invokeShell('window.set_size', { width, height }) as Promise<void>;
}

/** Whether the window stays above others (it steps back while the user is in the browser). */
export function setWindowAbove(above: boolean): Promise<void> {
  return invokeShell('window.set_above', { above }) as Promise<void>;
}
