// Test stand-ins for what cannot exist under jsdom: the native side of the shell bridge (answering
// backend commands and the shell's facilities) and the web view's event stream.
import { vi } from 'vitest';

import type { HttpRequest, HttpResponse } from '../../bridge/shell';
import type { NativeBridge } from '../../bridge/native';

export type FetchHandler = (request: HttpRequest) => HttpResponse | Promise<HttpResponse>;
export type CommandHandler = (args: Record<string, unknown> | undefined) => unknown;

export const TEST_ORIGIN = 'https://quarn.test';

export function json(status: number, body: unknown): HttpResponse {
  return { status, headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) };
}

export interface FakeBridge extends NativeBridge {
  invoke: ReturnType<typeof vi.fn<(name: string, args?: Record<string, unknown>) => Promise<unknown>>>;
  /** Every request that went through the shell's fetch facility, in order. */
  requests: HttpRequest[];
  commands: Record<string, CommandHandler>;
  fetch: FetchHandler;
  emit(event: string, payload: unknown): void;
}

/** A bridge whose commands and fetches are answered by the given handlers (unknown ones reject). */
export function fakeBridge(commands: Record<string, CommandHandler> = {}, fetch?: FetchHandler): FakeBridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const bridge: FakeBridge = {
    info: { name: 'Quarn Kinlet', version: '0.5.9', identifier: 'com.quarn.kinlet', dataDir: '/tmp' },
    settings: { serviceOrigin: TEST_ORIGIN, nodeSite: 'https://nodejs.test', stunServers: [], agentHandles: [] },
    requests: [],
    commands,
    fetch: fetch ?? (() => json(404, { error: 'not found' })),
    invoke: vi.fn(async (name: string, args?: Record<string, unknown>) => {
      if (name === 'shell:http.fetch') {
        const request = args as unknown as HttpRequest;
        bridge.requests.push(request);
        return bridge.fetch(request);
      }
      const handler = bridge.commands[name];
      if (!handler) throw `command ${name} not found`;
      return handler(args);
    }),
    listen: (event, callback) => {
      const set = listeners.get(event) ?? new Set();
      set.add(callback);
      listeners.set(event, set);
      return () => set.delete(callback);
    },
    emit: (event, payload) => listeners.get(event)?.forEach((callback) => callback(payload)),
  };
  return bridge;
}

/** Requests whose address path (without the origin and query) equals `path`. */
export function requestsTo(bridge: FakeBridge, method: string, path: string): HttpRequest[] {
  return bridge.requests.filter((r) => r.method === method && new URL(r.url).pathname === path);
}

/** The web view's EventSource, driven by the test. */
export class FakeEventSource {
  static instances: FakeEventSource[] = [];
  onopen: ((event: Event) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  closed = false;
  private lastEventId = '';
  private readonly listeners = new Map<string, Set<(event: Event) => void>>();

  constructor(readonly url: string) {
    FakeEventSource.instances.push(this);
  }

  static latest(): FakeEventSource | undefined {
    return FakeEventSource.instances[FakeEventSource.instances.length - 1];
  }

  static reset(): void {
    FakeEventSource.instances = [];
  }

  addEventListener(name: string, listener: (event: Event) => void): void {
    const set = this.listeners.get(name) ?? new Set();
    set.add(listener);
    this.listeners.set(name, set);
  }

  removeEventListener(name: string, listener: (event: Event) => void): void {
    this.listeners.get(name)?.delete(listener);
  }

  close(): void {
    this.closed = true;
  }

  open(): void {
    this.onopen?.(new Event('open'));
  }

  fail(): void {
    this.onerror?.(new Event('error'));
  }

  /**
   * Delivers one event. As in a browser, an event's `lastEventId` is the last id the stream carried,
   * also for events that bring none of their own.
   */
  send(name: string, data: unknown, id?: string): void {
    if (id !== undefined) this.lastEventId = id;
    const event = new MessageEvent(name, { data: typeof data === 'string' ? data : JSON.stringify(data), lastEventId: this.lastEventId });
    this.listeners.get(name)?.forEach((listener) => listener(event));
  }
}

export function asEventSource(source: FakeEventSource): EventSource {
  return source as unknown as EventSource;
}
