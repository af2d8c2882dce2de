// The launcher badge and desktop notifications follow the unread counts. What was unread when the app
// started is a baseline, not news: only a rise after it raises a notification. The baseline, the
// permission and the click handler live for the whole process, across visits to the roster.
import { invoke } from '../../bridge/invoke';
import {
  notificationPermission,
  onNotificationClicked,
  requestNotificationPermission as askShellForPermission,
  showNotification,
  type NotificationPermission,
  type NotificationRequest,
} from '../../bridge/shell';
import type { ThreadSummary } from '../../service/records';

export interface NotificationDeps {
  setBadge(count: number): Promise<unknown>;
  permissionState(): Promise<NotificationPermission>;
  requestPermission(): Promise<NotificationPermission>;
  show(request: NotificationRequest): Promise<void>;
  onClicked(callback: (extra: Record<string, unknown>) => void): () => void;
}

// Async wrappers: a bridge that cannot be reached must reject, never throw into a render effect.
const shellDeps: NotificationDeps = {
  setBadge: async (count) => invoke('set_dock_badge', { count }),
  permissionState: async () => notificationPermission(),
  requestPermission: async () => askShellForPermission(),
  show: async (request) => showNotification(request),
  onClicked: onNotificationClicked,
};

const BODY_LIMIT = 120;

let deps: NotificationDeps = shellDeps;
let permissionGranted = false;
let baselineTaken = false;
const baseline = new Map<string, number>();
let clickInstalled = false;
let openConversation: ((handle: string) => void) | null = null;

/** Tests give stand-ins for the shell and start from a fresh process. */
export function resetNotificationsForTesting(standIn: NotificationDeps = shellDeps): void {
  deps = standIn;
  permissionGranted = false;
  baselineTaken = false;
  baseline.clear();
  clickInstalled = false;
  openConversation = null;
}

/** Asks the shell once it is known to be granted; any failure counts as not granted. */
export async function requestNotificationPermission(): Promise<boolean> {
  if (permissionGranted) return true;
  try {
    let state = await deps.permissionState();
    if (state !== 'granted') state = await deps.requestPermission();
    permissionGranted = state === 'granted';
  } catch {
    permissionGranted = false;
  }
  return permissionGranted;
}

/** Sets the badge to the unread total, then notifies each conversation whose unread count rose. */
export function notifyUnreadThreads(threads: ThreadSummary[]): void {
  const total = threads.reduce((sum, t) => sum + Math.max(0, t.unread), 0);
  deps.setBadge(total).catch(() => {});
  if (!permissionGranted) return;
  if (!baselineTaken) {
    for (const t of threads) baseline.set(t.with, t.unread);
    baselineTaken = true;
    return;
  }
  for (const t of threads) {
    const before = baseline.get(t.with) ?? 0;
    const last = t.lastMessage;
    if (t.unread > before && last) {
      const from = String(last.from ?? '');
      const body = typeof last.body === 'string' ? last.body : String(last.body ?? '');
      deps
        .show({ title: `@${from}`, body: body.slice(0, BODY_LIMIT), extra: { thread: t.with, from } })
        .catch(() => {});
    }
    baseline.set(t.with, t.unread);
  }
}

/**
 * Makes a notification click open its conversation through `open` (the latest one given wins, so the
 * click reaches the root whatever screen is shown). The shell reveals and focuses the window itself
 * before it reports the click. Installed once per process; a failed install is tried again next time.
 */
export function registerNotificationClick(open: (handle: string) => void): void {
  openConversation = open;
  if (clickInstalled) return;
  try {
    deps.onClicked((extra) => {
      const thread = extra?.thread;
      if (typeof thread === 'string' && thread !== '') openConversation?.(thread);
    });
    clickInstalled = true;
  } catch {
    clickInstalled = false;
  }
}
