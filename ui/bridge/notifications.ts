// The launcher badge and desktop notifications follow the unread counts. What was unread when the app
// started is a baseline, not news: only a rise after it raises a notification. The app holds one of
// these for its whole run, so the baseline, the permission and the click handler outlive any screen.
import { invoke } from './invoke';
import type { NativeBridge } from './native';
import {
  notificationPermission,
  onNotificationClicked,
  requestNotificationPermission as askShellForPermission,
  showNotification,
  type NotificationPermission,
  type NotificationRequest,
} from './shell';

export interface NotificationDeps {
  setBadge(count: number): Promise<unknown>;
  permissionState(): Promise<NotificationPermission>;
  requestPermission(): Promise<NotificationPermission>;
  show(request: NotificationRequest): Promise<void>;
  onClicked(callback: (extra: Record<string, unknown>) => void): () => void;
}

/** What a conversation's notification needs: whose it is, how many are unread, and the newest message. */
export interface UnreadThread {
  with: string;
  unread: number;
  lastMessage?: { from: unknown; body: unknown };
}

/** The shell's badge and notification facilities. */
export function shellNotificationDeps(bridge: NativeBridge): NotificationDeps {
  // Async wrappers: a bridge that cannot be reached must reject, never throw into a render effect.
  return {
    setBadge: async (count) => invoke(bridge, 'set_dock_badge', { count }),
    permissionState: async () => notificationPermission(bridge),
    requestPermission: async () => askShellForPermission(bridge),
    show: async (request) => showNotification(bridge, request),
    onClicked: (callback) => onNotificationClicked(bridge, callback),
  };
}

const BODY_LIMIT = 120;

export class UnreadNotifications {
  private permissionGranted = false;
  private baselineTaken = false;
  private readonly baseline = new Map<string, number>();
  private clickInstalled = false;
  private openConversation: ((handle: string) => void) | null = null;
  private readonly actionHandlers = new Map<string, (extra: Record<string, unknown>) => void>();

  constructor(private readonly deps: NotificationDeps) {}

  /** Asks the shell once it is known to be granted; any failure counts as not granted. */
  async requestPermission(): Promise<boolean> {
    if (this.permissionGranted) return true;
    try {
      let state = await this.deps.permissionState();
      if (state !== 'granted') state = await this.deps.requestPermission();
      this.permissionGranted = state === 'granted';
    } catch {
      this.permissionGranted = false;
    }
    return this.permissionGranted;
  }

  /** Sets the badge to the unread total, then notifies each conversation whose unread count rose. */
  notifyUnreadThreads(threads: UnreadThread[]): void {
    const total = threads.reduce((sum, t) => sum + Math.max(0, t.unread), 0);
    this.deps.setBadge(total).catch(() => {});
    if (!this.permissionGranted) return;
    if (!this.baselineTaken) {
      for (const t of threads) this.baseline.set(t.with, t.unread);
      this.baselineTaken = true;
      return;
    }
    for (const t of threads) {
      const before = this.baseline.get(t.with) ?? 0;
      const last = t.lastMessage;
      if (t.unread > before && last) {
        const from = String(last.from ?? '');
        const body = typeof last.body === 'string' ? last.body : String(last.body ?? '');
        this.deps
          .show({ title: `@${from}`, body: body.slice(0, BODY_LIMIT), extra: { thread: t.with, from } })
          .catch(() => {});
      }
      this.baseline.set(t.with, t.unread);
    }
  }

  /**
   * Makes a notification click open its conversation through `open` (the latest one given wins, so the
   * click reaches the root whatever screen is shown). The shell reveals and focuses the window itself
   * before it reports the click. Installed once; a failed install is tried again next time.
   */
  registerClick(open: (handle: string) => void): void {
    this.openConversation = open;
    this.installClick();
  }

  /**
   * A press on a notification's button `action` runs `handle` with the notification's extra data (the
   * latest one given wins). Answers a function that takes it away again.
   */
  registerAction(action: string, handle: (extra: Record<string, unknown>) => void): () => void {
    this.actionHandlers.set(action, handle);
    this.installClick();
    return () => {
      if (this.actionHandlers.get(action) === handle) this.actionHandlers.delete(action);
    };
  }

  private installClick(): void {
    if (this.clickInstalled) return;
    try {
      this.deps.onClicked((extra) => {
        const action = extra?.action;
        if (typeof action === 'string') {
          this.actionHandlers.get(action)?.(extra);
          return;
        }
        const thread = extra?.thread;
        if (typeof thread === 'string' && thread !== '') this.openConversation?.(thread);
      });
      this.clickInstalled = true;
    } catch {
      this.clickInstalled = false;
    }
  }
}
