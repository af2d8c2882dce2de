// The network service's call routes as the call service sees them: each request is recorded and
// answered by a per-action handler the test sets.
import type { ServiceAnswer } from '../../../api/ServiceClient';

export interface SignalRequest {
  method: 'GET' | 'POST';
  path: string;
  body?: Record<string, unknown>;
}

type Handler = (request: SignalRequest) => ServiceAnswer | Promise<ServiceAnswer>;

export const ok = (data: unknown): ServiceAnswer => ({ ok: true, status: 200, data });
export const status = (code: number, data: unknown = {}): ServiceAnswer => ({ ok: code >= 200 && code < 300, status: code, data });

export function fakeSignaling() {
  const requests: SignalRequest[] = [];
  const handlers: Record<string, Handler> = {
    initiate: () => ok({ success: true, callId: 'c1' }),
    poll: () => ok({ success: true, status: 'ringing', offer_sdp: 'v=0 offer', answer_sdp: null, remote_candidates: [] }),
    'ice-servers': () => ok({ success: true, iceServers: [{ urls: 'stun:service.test:3478' }], source: 'stun' }),
    incoming: () => ok({ success: true, incoming: false }),
  };
  const request = async (method: 'GET' | 'POST', path: string, body?: Record<string, unknown>): Promise<ServiceAnswer> => {
    const req: SignalRequest = { method, path, body };
    requests.push(req);
    const key = path === '/call/ice-servers' ? 'ice-servers' : method === 'GET' ? 'incoming' : String(body?.action);
    const handler = handlers[key] ?? (() => ok({ success: true }));
    return handler(req);
  };
  return {
    requests,
    handlers,
    request,
    actions: (action: string) => requests.filter((r) => r.body?.action === action),
  };
}
