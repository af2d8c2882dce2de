// Keeps direct messages, typing notices and broadcast announcements flowing: the service's event stream
// while it is open, polling of the open conversation while it is not, and reconnection with back-off.
// Nothing is lost across a reconnection: the next stream asks the service to replay what came after the
// last event seen, and the open conversation is fetched once whenever a stream opens. Features subscribe
// to the other named events (pairing, calls, guest messages, handoffs) and to the connection state, so
// that they poll only while no stream is open.
import { readStreamEvent, STREAM_EVENT_KINDS, type StreamEventKind, type StreamEvents } from './MessageStreamEvents';
import type { ThreadRead } from './records';
import type { ServiceClient } from './ServiceClient';

/** Receives each read of the open conversation, failed ones included (they say `ok: false`). */
export type MessagesCallback = (read: ThreadRead) => void;
export type TypingCallback = (handle: string) => void;
/** `handle` is null when the notice names nobody; the roster only uses the call to refresh itself. */
export type LiveCallback = (handle: string | null, live: boolean, roomId?: string) => void;

/** What the stream needs from the service client. */
export type StreamClient = Pick<ServiceClient, 'getAuthToken' | 'getThread' | 'origin'>;

export type StreamEventHandler<K extends StreamEventKind> = (event: StreamEvents[K]) => void;
export type ConnectionListener = (connected: boolean) => void;

export type EventSourceFactory = (url: string) => EventSource;

export const POLL_DM = 3_000;
const FIRST_RECONNECT_DELAY = 1_000;
const MAX_RECONNECT_DELAY = 30_000;

function parseData(event: Event): Record<string, unknown> | null {
  try {
    const data: unknown = JSON.parse(String((event as MessageEvent).data));
    return typeof data === 'object' && data !== null && !Array.isArray(data) ? (data as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export class MessageStream {
  private handle: string | null = null;
  private dmTarget: string | null = null;
  private onMessages: MessagesCallback | null = null;
  private onTyping: TypingCallback | null = null;
  private onLive: LiveCallback | null = null;
  private mode: 'dm' | 'background' = 'background';
  private eventSource: EventSource | null = null;
  private sseConnected = false;
  private timer: ReturnType<typeof setInterval> | null = null;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private reconnectDelay = FIRST_RECONNECT_DELAY;
  private lastEventId: string | null = null;
  private readonly handlers = new Map<StreamEventKind, Set<(event: never) => void>>();
  private readonly connectionListeners = new Set<ConnectionListener>();

  constructor(
    private readonly client: StreamClient,
    private readonly openEventSource: EventSourceFactory = (url) => new EventSource(url),
  ) {}

  get connected(): boolean {
    return this.sseConnected;
  }

  get polling(): boolean {
    return this.timer !== null;
  }

  /** The id of the last event that carried one; the next stream resumes after it. */
  get resumeFrom(): string | null {
    return this.lastEventId;
  }

  /** Calls `handler` with each valid `kind` event of any stream from now on; answers the unsubscribe. */
  subscribe<K extends StreamEventKind>(kind: K, handler: StreamEventHandler<K>): () => void {
    const set = this.handlers.get(kind) ?? new Set();
    set.add(handler as (event: never) => void);
    this.handlers.set(kind, set);
    return () => void set.delete(handler as (event: never) => void);
  }

  /** Calls `listener` each time a stream opens (true) or is lost or closed (false); answers the unsubscribe. */
  onConnectionChange(listener: ConnectionListener): () => void {
    this.connectionListeners.add(listener);
    return () => void this.connectionListeners.delete(listener);
  }

  init(handle: string): void {
    this.handle = handle;
  }

  connectSSE(): void {
    if (!this.handle) return;
    const token = this.client.getAuthToken();
    if (!token) {
      this.startPolling();
      return;
    }
    this.disconnect();
    // A new EventSource cannot send the Last-Event-ID header itself; the service takes it from the query.
    const resume = this.lastEventId === null ? '' : `&lastEventId=${encodeURIComponent(this.lastEventId)}`;
    const source = this.openEventSource(
      `${this.client.origin}/api/v2/messages/stream?token=${encodeURIComponent(token)}${resume}`,
    );
    this.eventSource = source;
    // A closed stream's late callbacks must not touch the state of its successor.
    const current = () => this.eventSource === source;
    // Reads one event of the current stream: its data as an object, or null to drop it.
    const accept = (event: Event): Record<string, unknown> | null => {
      if (!current()) return null;
      this.noteEventId(event);
      return parseData(event);
    };
    source.onopen = () => {
      if (!current()) return;
      this.setConnected(true);
      this.reconnectDelay = FIRST_RECONNECT_DELAY;
      this.stopPolling();
      // A message that arrived while no stream was open may be older than what the replay covers (or
      // the stream may be the first one): one read shows it without waiting for the next event.
      if (this.mode === 'dm' && this.dmTarget) void this.pollDM();
    };
    source.onerror = () => {
      if (!current()) return;
      this.disconnect();
      this.startPolling();
      this.scheduleReconnect();
    };
    source.addEventListener('message', (event) => {
      if (accept(event) && this.mode === 'dm' && this.dmTarget) void this.pollDM();
    });
    source.addEventListener('typing', (event) => {
      const data = accept(event);
      const from = data && (nonEmptyText(data.from) ?? nonEmptyText(data.handle));
      if (from && this.onTyping) this.onTyping(from);
    });
    source.addEventListener('live', (event) => {
      const data = accept(event);
      if (data && this.onLive) this.onLive(nonEmptyText(data.handle), true, nonEmptyText(data.roomId) ?? undefined);
    });
    source.addEventListener('live_ended', (event) => {
      const data = accept(event);
      if (data && this.onLive) this.onLive(nonEmptyText(data.handle), false);
    });
    source.addEventListener('read', (event) => void accept(event));
    // The service opens each stream with its place in the event sequence: a stream that drops before
    // any other event still resumes from there, so nothing stored meanwhile is missed.
    source.addEventListener('ready', (event) => void accept(event));
    for (const kind of STREAM_EVENT_KINDS) {
      source.addEventListener(kind, (event) => {
        const data = accept(event);
        const record = data && readStreamEvent(kind, data);
        if (record) this.deliver(kind, record);
      });
    }
  }

  openDM(target: string, onMessages: MessagesCallback): void {
    this.dmTarget = target;
    this.onMessages = onMessages;
    this.mode = 'dm';
    if (!this.sseConnected) this.restartPolling();
    void this.pollDM();
  }

  goBackground(): void {
    this.dmTarget = null;
    this.onMessages = null;
    this.mode = 'background';
    // Only a running poll changes mode. A screen that closes after sign-out (stop) must not leave a
    // timer behind; and a background tick fetches nothing, so none is started for it.
    if (!this.sseConnected && this.timer !== null) this.restartPolling();
  }

  setTypingCallback(callback: TypingCallback | null): void {
    this.onTyping = callback;
  }

  setLiveCallback(callback: LiveCallback | null): void {
    this.onLive = callback;
  }

  /**
   * Sign-out: no polling, no stream, no pending reconnection; the next sign-in starts the back-off and
   * the event sequence afresh (it may be someone else's).
   */
  stop(): void {
    this.stopPolling();
    this.disconnect();
    this.reconnectDelay = FIRST_RECONNECT_DELAY;
    this.lastEventId = null;
  }

  async pollDM(): Promise<void> {
    const target = this.dmTarget;
    const callback = this.onMessages;
    if (!this.handle || !target || !callback) return;
    const read = await this.client.getThread(target);
    // Deliver only to the conversation that is still open.
    if (this.mode === 'dm' && this.dmTarget === target && this.onMessages) this.onMessages(read);
  }

  private deliver<K extends StreamEventKind>(kind: K, record: StreamEvents[K]): void {
    for (const handler of [...(this.handlers.get(kind) ?? [])]) {
      // One feature's failure must not keep the event from the others.
      try {
        (handler as StreamEventHandler<K>)(record);
      } catch (error) {
        console.warn(`stream ${kind} handler error:`, error);
      }
    }
  }

  private setConnected(connected: boolean): void {
    if (this.sseConnected === connected) return;
    this.sseConnected = connected;
    for (const listener of [...this.connectionListeners]) listener(connected);
  }

  private noteEventId(event: Event): void {
    const id = (event as MessageEvent).lastEventId;
    if (typeof id === 'string' && id !== '') this.lastEventId = id;
  }

  private disconnect(): void {
    if (this.eventSource) {
      this.eventSource.close();
      this.eventSource = null;
    }
    this.setConnected(false);
    if (this.reconnectTimer !== null) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
  }

  private scheduleReconnect(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.connectSSE();
    }, this.reconnectDelay);
    this.reconnectDelay = Math.min(this.reconnectDelay * 2, MAX_RECONNECT_DELAY);
  }

  private startPolling(): void {
    if (this.timer === null) this.restartPolling();
  }

  private restartPolling(): void {
    this.stopPolling();
    // In background mode the tick has nothing to fetch: the roster polls the thread list itself.
    this.timer = setInterval(() => {
      if (this.mode === 'dm') void this.pollDM();
    }, POLL_DM);
  }

  private stopPolling(): void {
    if (this.timer !== null) {
      clearInterval(this.timer);
      this.timer = null;
    }
  }
}
