import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { HttpRequest } from '../bridge/shell';
import { createServiceClient } from './createAppServices';
import { NOT_SHARING } from './liveRecords';
import type { ServiceClient } from './ServiceClient';
import { fakeBridge, json, requestsTo, TEST_ORIGIN, type FakeBridge } from './testing/fakeBridge';

let bridge: FakeBridge;
let client: ServiceClient;
let warn: ReturnType<typeof vi.spyOn>;

function signedIn(token = 'old') {
  return { check_auth_status: () => ({ authenticated: true, handle: 'al', token }) };
}

beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  warn.mockRestore();
});

function install(b: FakeBridge): ServiceClient {
  bridge = b;
  client = createServiceClient(b);
  return client;
}

/** A service that accepts only the token "new" and issues it on the token request. */
function tokenService(options: { issue?: boolean; accept?: string } = {}) {
  const issued: Array<() => void> = [];
  return {
    issued,
    handler: (r: HttpRequest) => {
      if (r.url.endsWith('/api/auth/kinlet-token')) {
        if (options.issue === false) return json(403, { error: 'no' });
        return json(200, { token: 'new', handle: 'al' });
      }
      if (r.headers?.Authorization !== `Bearer ${options.accept ?? 'new'}`) return json(401, { error: 'expired' });
      if (r.url.includes('/api/messages?')) return json(200, { threads: [{ with: 'bo', unread: 1 }] });
      return json(200, {});
    },
  };
}

describe('authenticatedRequest', () => {
  it('shares one token refresh among concurrent 401s and retries each with the new token', async () => {
    install(fakeBridge(signedIn(), tokenService().handler));
    await client.checkAuth();
    const [a, b] = await Promise.all([client.getThreadList(), client.getThreadList()]);
    expect(a).toEqual([{ with: 'bo', unread: 1 }]);
    expect(b).toEqual([{ with: 'bo', unread: 1 }]);
    expect(requestsTo(bridge, 'POST', '/api/auth/kinlet-token')).toHaveLength(1);
    const reads = requestsTo(bridge, 'GET', '/api/messages');
    expect(reads.map((r) => r.headers?.Authorization)).toEqual(['Bearer old', 'Bearer old', 'Bearer new', 'Bearer new']);
    expect(client.getAuthToken()).toBe('new');
  });

  it('gives the empty result when the retry is refused again, without a second refresh', async () => {
    install(fakeBridge(signedIn(), tokenService({ accept: 'never' }).handler));
    await client.checkAuth();
    const [a, b] = await Promise.all([client.getThreadList(), client.sendMessage('bo', 'hi')]);
    expect(a).toEqual([]);
    expect(b).toBe(false);
    expect(requestsTo(bridge, 'POST', '/api/auth/kinlet-token')).toHaveLength(1);
    expect(requestsTo(bridge, 'GET', '/api/messages')).toHaveLength(2);
    expect(warn).not.toHaveBeenCalled();
  });

  it('keeps the old token when the refresh cannot be had, and tries again on the next 401', async () => {
    const service = tokenService();
    install(
      fakeBridge(signedIn(), (r) => {
        if (r.url.endsWith('/api/auth/kinlet-token')) throw 'connection refused';
        return service.handler(r);
      }),
    );
    const refused = vi.fn();
    client.onSignInRefused(refused);
    await client.checkAuth();
    expect(await client.getThreadList()).toEqual([]);
    expect(client.getAuthToken()).toBe('old');
    await client.getThreadList();
    expect(requestsTo(bridge, 'POST', '/api/auth/kinlet-token')).toHaveLength(2);
    expect(refused).not.toHaveBeenCalled();
    expect(client.signInRefused()).toBe(false);
  });

  it.each([401, 403])('announces a refresh the service refuses (%i) once and stops refreshing until a new token', async (status) => {
    const service = tokenService();
    let refuse = true;
    install(
      fakeBridge(signedIn(), (r) => {
        if (r.url.endsWith('/api/auth/kinlet-token') && refuse) return json(status, { error: 'token not accepted' });
        return service.handler(r);
      }),
    );
    const refused = vi.fn();
    const unsubscribe = client.onSignInRefused(refused);
    await client.checkAuth();
    await Promise.all([client.getThreadList(), client.getOnlineUsers()]);
    expect(refused).toHaveBeenCalledTimes(1);
    expect(client.signInRefused()).toBe(true);
    expect(await client.getThreadList()).toEqual([]);
    expect(requestsTo(bridge, 'POST', '/api/auth/kinlet-token')).toHaveLength(1);

    // A fresh sign-in clears the refusal: 401s refresh again.
    refuse = false;
    await client.checkAuth();
    expect(client.signInRefused()).toBe(false);
    expect(await client.getThreadList()).toEqual([{ with: 'bo', unread: 1 }]);
    unsubscribe();
    expect(refused).toHaveBeenCalledTimes(1);
  });

  it('returns a 401 as is without a handle', async () => {
    install(fakeBridge({}, () => json(401, {})));
    const answer = await client.authenticatedRequest('GET', '/invites/my');
    expect(answer).toEqual({ ok: false, status: 401, data: {} });
    expect(bridge.requests).toHaveLength(1);
  });

  it('lets an extra header replace the bearer and sends JSON bodies without missing fields', async () => {
    install(fakeBridge(signedIn('t'), () => json(200, {})));
    await client.checkAuth();
    await client.authenticatedRequest('POST', '/x', { a: 1, b: undefined, c: null }, { Authorization: 'Other' });
    expect(bridge.requests[0]).toMatchObject({
      method: 'POST',
      url: `${TEST_ORIGIN}/api/x`,
      headers: { Authorization: 'Other', 'Content-Type': 'application/json' },
      body: '{"a":1}',
    });
  });

  it('treats a body that is not JSON as a failure of the operation', async () => {
    install(fakeBridge(signedIn(), () => ({ status: 200, headers: {}, body: '<html>' })));
    await client.checkAuth();
    expect(await client.getThreadList()).toEqual([]);
    expect(warn).toHaveBeenCalledWith('getThreadList error:', expect.anything());
  });
});

describe('guarded operations without a handle', () => {
  it.each([
    ['updatePresence', (c: ServiceClient) => c.updatePresence(), undefined],
    ['getThreadList', (c: ServiceClient) => c.getThreadList(), []],
    ['getThread', (c: ServiceClient) => c.getThread('bo'), { ok: false }],
    ['markThreadRead', (c: ServiceClient) => c.markThreadRead('bo'), undefined],
    ['sendMessage', (c: ServiceClient) => c.sendMessage('bo', 'x'), false],
    ['sendTypingIndicator', (c: ServiceClient) => c.sendTypingIndicator('bo'), undefined],
    ['startBroadcast', (c: ServiceClient) => c.startBroadcast(), null],
    ['stopBroadcast', (c: ServiceClient) => c.stopBroadcast(), undefined],
    ['getPairStatus', (c: ServiceClient) => c.getPairStatus(), { paired: false }],
    ['startPair', (c: ServiceClient) => c.startPair('bo'), { paired: false }],
    ['stopPair', (c: ServiceClient) => c.stopPair(), undefined],
    ['getLiveSession', (c: ServiceClient) => c.getLiveSession('bo'), NOT_SHARING],
    ['shareLiveSession', (c: ServiceClient) => c.shareLiveSession([]), false],
    ['stopLiveSession', (c: ServiceClient) => c.stopLiveSession(), undefined],
    ['sendGuestMessage', (c: ServiceClient) => c.sendGuestMessage('bo', 'x'), false],
    ['getGuestMessages', (c: ServiceClient) => c.getGuestMessages(true), []],
    ['getPendingHandoffs', (c: ServiceClient) => c.getPendingHandoffs(), []],
    ['acceptHandoff', (c: ServiceClient) => c.acceptHandoff('h'), { success: false }],
    ['declineHandoff', (c: ServiceClient) => c.declineHandoff('h'), { success: false }],
    ['getInviteLink', (c: ServiceClient) => c.getInviteLink(), `${TEST_ORIGIN}/invite/`],
  ])('%s sends nothing', async (_name, run, empty) => {
    install(fakeBridge({}, () => json(200, {})));
    expect(await run(client)).toEqual(empty);
    expect(bridge.requests).toHaveLength(0);
  });

  it('getOnlineUsers reads the list without a handle or token', async () => {
    install(fakeBridge({}, () => json(200, { active: [{ handle: 'bo' }] })));
    const list = await client.getOnlineUsers();
    expect(list.users.map((u) => u.handle)).toEqual(['bo']);
    expect(bridge.requests[0]?.headers?.Authorization).toBeUndefined();
  });
});

describe('operations', () => {
  async function withAnswers(handler: (r: HttpRequest) => ReturnType<typeof json>) {
    install(fakeBridge(signedIn('t'), handler));
    await client.checkAuth();
  }

  it('marks a failed presence read', async () => {
    await withAnswers(() => json(500, {}));
    expect(await client.getOnlineUsers()).toEqual({ users: [], sessions: [], error: true });
  });

  it('refreshes an expired token once for the presence read and retries it', async () => {
    install(fakeBridge(signedIn()));
    await client.checkAuth();
    bridge.fetch = (r) => {
      if (r.url.endsWith('/api/auth/kinlet-token')) return json(200, { token: 'new', handle: 'al' });
      return r.headers?.Authorization === 'Bearer new' ? json(200, { active: [{ handle: 'bo' }] }) : json(401, {});
    };
    const list = await client.getOnlineUsers();
    expect(list.error).toBeUndefined();
    expect(list.users.map((u) => u.handle)).toEqual(['bo']);
    expect(requestsTo(bridge, 'GET', '/api/v2/presence').map((r) => r.headers?.Authorization)).toEqual(['Bearer old', 'Bearer new']);
    bridge.fetch = (r) => (r.url.endsWith('/api/auth/kinlet-token') ? json(200, { token: 'newer' }) : json(401, {}));
    expect(await client.getOnlineUsers()).toEqual({ users: [], sessions: [], error: true });
    expect(requestsTo(bridge, 'POST', '/api/auth/kinlet-token')).toHaveLength(2);
  });

  describe('suggestions', () => {
    it('reads the list for the handle, percent-encoded, five at most', async () => {
      await withAnswers(() => json(200, { success: true, suggestions: [{ handle: 'bo', online: true, reasons: ['Both use Go', 7] }, { handle: 'cy' }] }));
      client.setHandle('al x');
      expect(await client.getSuggestions()).toEqual([
        { handle: 'bo', online: true, reasons: ['Both use Go'] },
        { handle: 'cy', online: false, reasons: [] },
      ]);
      const sent = requestsTo(bridge, 'GET', '/api/suggestions')[0];
      expect(sent?.url).toBe(`${TEST_ORIGIN}/api/suggestions?handle=al%20x&limit=5`);
      expect(sent?.headers?.Authorization).toBe('Bearer t');
    });

    it.each([
      ['a refused request, without a token refresh', () => json(401, { success: true, suggestions: [] })],
      ['an answer without success', () => json(200, { suggestions: [] })],
      ['an answer without a list', () => json(200, { success: true, suggestions: 'bo' })],
      ['a body that is not JSON', () => ({ status: 200, headers: {}, body: '<html>' })],
    ])('answers null, silently, for %s', async (_, answer) => {
      await withAnswers(answer);
      expect(await client.getSuggestions()).toBeNull();
      expect(requestsTo(bridge, 'POST', '/api/auth/kinlet-token')).toHaveLength(0);
      expect(warn).not.toHaveBeenCalled();
    });

    it('sends nothing without a handle', async () => {
      install(fakeBridge({}, () => json(200, { success: true, suggestions: [] })));
      expect(await client.getSuggestions()).toBeNull();
      expect(bridge.requests).toHaveLength(0);
    });
  });

  it('publishes presence with the client identity and the default text', async () => {
    await withAnswers(() => json(200, {}));
    await client.updatePresence();
    await client.updatePresence({ workingOn: 'api', project: 'api', clientMetadata: { phase: 'coding' } });
    const [plain, full] = requestsTo(bridge, 'POST', '/api/presence').map((r) => JSON.parse(r.body ?? ''));
    expect(plain).toEqual({ username: 'al', workingOn: 'Online via Kinlet', clientName: 'quarn-kinlet', clientVersion: '0.5.9', source: 'kinlet' });
    expect(full).toMatchObject({ workingOn: 'api', project: 'api', clientMetadata: { phase: 'coding' } });
  });

  it('reports the client version as "unknown" when the shell cannot tell', async () => {
    const b = fakeBridge(signedIn('t'), () => json(200, {}));
    b.info = { ...b.info, version: '' };
    install(b);
    await client.checkAuth();
    await client.updatePresence();
    expect(JSON.parse(bridge.requests[0]?.body ?? '').clientVersion).toBe('unknown');
  });

  it('reads a thread, marks it read with the handle written without "@"', async () => {
    await withAnswers((r) =>
      r.method === 'GET' ? json(200, { thread: [{ id: '1', from: 'bo', to: 'al', text: 'yo', createdAt: 'T' }] }) : json(200, {}),
    );
    const thread = await client.getThread('@bo');
    expect(thread).toEqual({ ok: true, messages: [{ id: '1', from: 'bo', to: 'al', content: 'yo', timestamp: 'T', status: 'sent' }] });
    await vi.waitFor(() => expect(requestsTo(bridge, 'POST', '/api/messages/read')).toHaveLength(1));
    const read = requestsTo(bridge, 'POST', '/api/messages/read')[0]!;
    expect(JSON.parse(read.body ?? '')).toEqual({ threadWith: 'bo' });
    expect(read.headers?.['X-Quarn-Client']).toBe('kinlet');
    expect(bridge.requests[0]?.url).toBe(`${TEST_ORIGIN}/api/messages?user=al&with=%40bo`);
  });

  it('reads an empty conversation as empty, not as a failure', async () => {
    await withAnswers((r) => (r.method === 'GET' ? json(200, { with: 'bo', messages: [] }) : json(200, {})));
    expect(await client.getThread('bo')).toEqual({ ok: true, messages: [] });
  });

  // A failure must not look like an empty conversation, or the view would wipe its history and cache.
  it.each([
    ['an error status', () => json(503, { error: 'down' }), false],
    ['a body that is not JSON', () => ({ status: 200, headers: {}, body: '<html>' }), true],
    ['an answer without a list', () => json(200, { messages: 'none' }), false],
    ['a lost connection', () => Promise.reject(new Error('connection refused')), true],
  ])('reports %s as a failed read and marks nothing read', async (_name, answer, warned) => {
    await withAnswers(answer as (r: HttpRequest) => ReturnType<typeof json>);
    expect(await client.getThread('bo')).toEqual({ ok: false });
    expect(requestsTo(bridge, 'POST', '/api/messages/read')).toHaveLength(0);
    expect(warn.mock.calls.some((c: unknown[]) => c[0] === 'getThread error:')).toBe(warned);
  });

  it('falls back to creating an invite when every code is used, and to the fallback link when that fails', async () => {
    await withAnswers((r) =>
      r.method === 'GET' ? json(200, { codes: [{ status: 'used', share_url: 'https://x/1' }, { status: 'available', share_url: '' }] }) : json(500, {}),
    );
    expect(await client.getInviteLink()).toBe(`${TEST_ORIGIN}/invite/al`);
    expect(requestsTo(bridge, 'POST', '/api/invites')).toHaveLength(1);
  });

  it('takes the first available invite code', async () => {
    await withAnswers(() => json(200, { codes: [{ status: 'used', share_url: 'u1' }, { status: 'available', share_url: 'u2' }] }));
    expect(await client.getInviteLink()).toBe('u2');
    expect(requestsTo(bridge, 'POST', '/api/invites')).toHaveLength(0);
  });

  it('passes on the pairing answer also for an error status', async () => {
    await withAnswers(() => json(409, { paired: false, message: 'busy' }));
    expect(await client.startPair('bo')).toEqual({ paired: false, message: 'busy' });
    expect(JSON.parse(bridge.requests[0]?.body ?? '')).toEqual({ handle: 'al', partner: 'bo', action: 'start', mode: 'coding' });
  });

  it('adds the answer to an accepted handoff and reports a declined one by status', async () => {
    await withAnswers((r) => (JSON.parse(r.body ?? '{}').action === 'accept' ? json(200, { project: 'api', success: 'yes' }) : json(404, {})));
    expect(await client.acceptHandoff('h1')).toEqual({ success: 'yes', project: 'api' });
    expect(await client.declineHandoff('h1')).toEqual({ success: false });
  });

  it('asks for guest messages with the acknowledgement flag', async () => {
    await withAnswers(() => json(200, { messages: [{ id: 'g1', from: 'bo', message: 'hi', timestamp: '2026-06-10T12:00:00Z' }] }));
    expect(await client.getGuestMessages(true)).toEqual([{ id: 'g1', from: 'bo', message: 'hi', timestamp: '2026-06-10T12:00:00Z' }]);
    expect(bridge.requests[0]?.url).toBe(`${TEST_ORIGIN}/api/session/guest?handle=al&ack=true`);
  });

  it.each([
    [['g1', 'g 2'], '&ack=g1,g%202'],
    [['g1', 'a,b', ''], '&ack=g1'],
    [[], ''],
  ])('acknowledges exactly the guest messages %j', async (ids, query) => {
    await withAnswers(() => json(200, { messages: [{ id: 'g3', from: 'bo', message: 'later' }] }));
    expect(await client.acknowledgeGuestMessages(ids)).toEqual([{ id: 'g3', from: 'bo', message: 'later', timestamp: '' }]);
    expect(bridge.requests[0]?.url).toBe(`${TEST_ORIGIN}/api/session/guest?handle=al${query}`);
  });

  it.each([
    [200, true],
    [404, false],
  ])('declines a pair request (answer %i)', async (status, removed) => {
    await withAnswers(() => json(status, {}));
    expect(await client.declinePair('bo')).toBe(removed);
    expect(JSON.parse(bridge.requests[0]?.body ?? '')).toEqual({ handle: 'al', action: 'decline', partner: 'bo' });
  });

  it('keeps the sharer as the signed-in user', async () => {
    await withAnswers(() => json(200, {}));
    expect(await client.shareLiveSession([{ role: 'user', text: 'x' }], { project: 'p', handle: 'mallory' })).toBe(true);
    expect(JSON.parse(bridge.requests[0]?.body ?? '')).toEqual({ project: 'p', handle: 'al', turns: [{ role: 'user', text: 'x' }] });
  });

  it('reads the room id of a started broadcast', async () => {
    await withAnswers(() => json(200, { roomId: 'room-1' }));
    expect(await client.startBroadcast()).toBe('room-1');
  });
});

describe('identity', () => {
  it('takes a token from the token request and falls back to the given handle', async () => {
    install(fakeBridge({}, () => json(200, { token: 'q' })));
    expect(await client.quickAuth('al')).toBe(true);
    expect(client.getHandle()).toBe('al');
    expect(client.getAuthToken()).toBe('q');
    expect(JSON.parse(bridge.requests[0]?.body ?? '')).toEqual({ handle: 'al' });
  });

  it('answers false for a refused token request or a network failure', async () => {
    install(fakeBridge({}, () => json(403, { token: 'ignored' })));
    expect(await client.quickAuth('al')).toBe(false);
    bridge.fetch = () => Promise.reject('connection refused');
    expect(await client.quickAuth('al')).toBe(false);
    expect(warn).toHaveBeenCalledWith('quickAuth error:', 'connection refused');
    expect(client.getAuthToken()).toBeNull();
  });

  it('answers signed out when the backend cannot be asked', async () => {
    install(fakeBridge({ check_auth_status: () => Promise.reject('gone') }));
    expect(await client.checkAuth()).toEqual({ authenticated: false, handle: null, token: null });
    expect(warn).toHaveBeenCalledWith('checkAuth error:', 'gone');
  });

  it('keeps handle and token when the logout command fails', async () => {
    install(fakeBridge({ ...signedIn('t'), logout: () => Promise.reject('disk') }));
    await client.checkAuth();
    await client.logout();
    expect([client.getHandle(), client.getAuthToken()]).toEqual(['al', 't']);
    expect(warn).toHaveBeenCalledWith('logout error:', 'disk');
    bridge.commands.logout = () => null;
    await client.logout();
    expect([client.getHandle(), client.getAuthToken()]).toEqual([null, null]);
  });

  describe('sign-out', () => {
    /** The service's answers to the sign-out request, in turn; the token request issues "new" or is refused. */
    function signOutService(logoutAnswers: Array<number | 'unreachable'>, tokenRequest: 'issue' | 'refuse' = 'issue') {
      return (r: HttpRequest) => {
        if (r.url.endsWith('/api/auth/kinlet-token')) return tokenRequest === 'issue' ? json(200, { token: 'new', handle: 'al' }) : json(401, {});
        if (!r.url.endsWith('/api/auth/logout')) return json(404, {});
        const answer = logoutAnswers.shift() ?? 'unreachable';
        return answer === 'unreachable' ? Promise.reject('connection refused') : json(answer, answer === 200 ? { success: true } : {});
      };
    }

    it.each([
      { name: 'the service ends the sign-in', answers: [200], tokenRequest: 'issue', revoked: true, bearers: ['old'] },
      { name: 'the service cannot be reached', answers: ['unreachable'], tokenRequest: 'issue', revoked: false, bearers: ['old'] },
      { name: 'the service fails', answers: [503], tokenRequest: 'issue', revoked: false, bearers: ['old'] },
      // An expired token the service would still exchange is exchanged and that family ended.
      { name: 'the token has expired', answers: [401, 200], tokenRequest: 'issue', revoked: true, bearers: ['old', 'new'] },
      { name: 'the service accepts the sign-in no more', answers: [401], tokenRequest: 'refuse', revoked: true, bearers: ['old'] },
    ] as const)('revokes on the service first, then signs out here: $name', async ({ answers, tokenRequest, revoked, bearers }) => {
      install(fakeBridge({ ...signedIn('old'), logout: () => null }, signOutService([...answers], tokenRequest)));
      await client.checkAuth();
      expect(await client.logout()).toEqual({ revoked });
      const sent = requestsTo(bridge, 'POST', '/api/auth/logout');
      expect(sent.map((r) => r.headers?.Authorization)).toEqual(bearers.map((token) => `Bearer ${token}`));
      expect(sent.every((r) => r.body === '{}' && r.timeoutMs !== undefined && r.timeoutMs > 0)).toBe(true);
      const order = bridge.invoke.mock.calls.map(([name]) => name);
      expect(order.lastIndexOf('shell:http.fetch')).toBeLessThan(order.indexOf('logout'));
      expect([client.getHandle(), client.getAuthToken()]).toEqual([null, null]);
    });

    it('asks the service nothing when it already refused the sign-in, or none is held', async () => {
      install(fakeBridge({ ...signedIn('old'), logout: () => null }, tokenService({ issue: false }).handler));
      await client.checkAuth();
      expect(await client.refreshToken()).toBe(false);
      expect(client.signInRefused()).toBe(true);
      const before = bridge.requests.length;
      expect(await client.logout()).toEqual({ revoked: true });
      expect(await client.logout()).toEqual({ revoked: true });
      expect(bridge.requests).toHaveLength(before);
    });
  });

  it('opens the sign-in address in the browser, or reports why it could not', async () => {
    install(fakeBridge({ start_login: () => 'https://quarn.test/auth/github?port=1', 'shell:opener.open_url': () => null }));
    expect(await client.login()).toEqual({ success: true, address: 'https://quarn.test/auth/github?port=1' });
    expect(bridge.invoke).toHaveBeenCalledWith('shell:opener.open_url', { url: 'https://quarn.test/auth/github?port=1' });
    bridge.commands.start_login = () => Promise.reject('Failed to bind: busy');
    expect(await client.login()).toEqual({ success: false, error: 'Failed to bind: busy' });
    bridge.commands.start_login = () => 'https://quarn.test/auth/github?port=2';
    bridge.commands['shell:opener.open_url'] = () => Promise.reject('cannot open the address: no handler');
    expect(await client.login()).toEqual({
      success: false,
      error: 'cannot open the address: no handler',
      address: 'https://quarn.test/auth/github?port=2',
    });
  });
});
