// The one client of the network's web service. Every request goes through the shell's fetch facility;
// no operation ever throws to its caller: failures become the operation's empty result and one console
// warning "<operation> error:".
import type { AuthStatus, CommandArgs, CommandName, CommandResult } from '../bridge/commands';
import type { HttpRequest, HttpResponse } from '../bridge/shell';
import {
  asObject,
  toChatMessage,
  toPresenceAnswer,
  type PresenceAnswer,
  toSuggestion,
  toThreadSummary,
  type JsonObject,
  type PresenceRecord,
  type SessionRecord,
  type Suggestion,
  type ThreadRead,
  type ThreadSummary,
} from './records';
import {
  NOT_SHARING,
  toGuestMessages,
  toLiveSessionState,
  toPairStatus,
  toPendingHandoffs,
  type GuestMessage,
  type LiveSessionState,
  type PairStatus,
  type PendingHandoff,
} from './liveRecords';
import type { AccountDeletion, HandoffOutcome, LoginOutcome, LogoutOutcome, MessageHit, MessagePost, MessageSearch } from './types';

export interface ServiceClientDeps {
  /** Scheme and host of the service, without a trailing slash. */
  origin: string;
  fetch(request: HttpRequest): Promise<HttpResponse>;
  invoke<N extends CommandName>(name: N, ...args: CommandArgs<N>): Promise<CommandResult<N>>;
  openUrl(url: string): Promise<void>;
  /** The application's version as the shell reports it; asked once. */
  appVersion(): string | Promise<string>;
}

export interface ServiceAnswer {
  ok: boolean;
  status: number;
  data: unknown;
}

/** A presence read: the answer, or `error` with empty lists when it failed. */
export interface PresenceList extends PresenceAnswer {
  error?: true;
}

/** The presence update's body fields that come from the user's coding profile. */
export interface PresenceUpdate {
  workingOn?: string;
  project?: string;
  clientMetadata?: Record<string, unknown>;
}

const SIGNED_OUT: AuthStatus = { authenticated: false, handle: null, token: null };
/** Sign-out waits this long for the service before signing out here alone. */
const LOGOUT_TIMEOUT_MS = 5_000;
const KINLET_CLIENT = { 'X-Quarn-Client': 'kinlet' };

function warn(operation: string, error: unknown): void {
  console.warn(`${operation} error:`, error);
}

function withoutLeadingAt(handle: string): string {
  return handle.startsWith('@') ? handle.slice(1) : handle;
}

/** A query string with every value percent-encoded (a space as %20, not as "+"). */
function query(params: Record<string, string>): string {
  return Object.entries(params)
    .map(([key, value]) => `${key}=${encodeURIComponent(value)}`)
    .join('&');
}

/** JSON text of a body, leaving out fields whose value is absent or null. */
function bodyText(body: JsonObject): string {
  const kept: JsonObject = {};
  for (const [key, value] of Object.entries(body)) if (value !== undefined && value !== null) kept[key] = value;
  return JSON.stringify(kept);
}

/** Reads an answer body as JSON; an empty body reads as null, anything else that is not JSON throws. */
function parseBody(body: string): unknown {
  if (body.trim() === '') return null;
  return JSON.parse(body);
}

export class ServiceClient {
  private handle: string | null = null;
  private authToken: string | null = null;
  private refreshing: Promise<boolean> | null = null;
  private version: Promise<string> | null = null;
  /** The service refused to renew the sign-in: it no longer knows it, and asking again cannot help. */
  private refused = false;
  private readonly refusalListeners = new Set<() => void>();

  constructor(private readonly deps: ServiceClientDeps) {}

  // --- identity -------------------------------------------------------------------------------

  getHandle(): string | null {
    return this.handle;
  }

  setHandle(handle: string | null): void {
    this.handle = handle;
  }

  getAuthToken(): string | null {
    return this.authToken;
  }

  get origin(): string {
    return this.deps.origin;
  }

  /** The application version for presence updates; "unknown" for the whole run when the shell cannot tell. */
  clientVersion(): Promise<string> {
    if (!this.version) {
      this.version = Promise.resolve()
        .then(() => this.deps.appVersion())
        .then((v) => (typeof v === 'string' && v !== '' ? v : 'unknown'))
        .catch(() => 'unknown');
    }
    return this.version;
  }

  async checkAuth(): Promise<AuthStatus> {
    try {
      const status = await this.deps.invoke('check_auth_status');
      if (status.authenticated && status.token) {
        this.takeToken(status.token, status.handle);
      }
      return status;
    } catch (error) {
      warn('checkAuth', error);
      return { ...SIGNED_OUT };
    }
  }

  async login(): Promise<LoginOutcome> {
    let address: string;
    try {
      address = await this.deps.invoke('start_login');
    } catch (error) {
      return { success: false, error: String(error) };
    }
    try {
      await this.deps.openUrl(address);
      return { success: true, address };
    } catch (error) {
      // The sign-in is waiting; only the browser is missing, so the user can open the address by hand.
      return { success: false, error: String(error), address };
    }
  }

  /**
   * Ends the sign-in on the service (the token's whole family), then forgets it here. Signing out here
   * does not wait on the service's answer: `revoked` only says whether the service ended it too.
   */
  async logout(): Promise<LogoutOutcome> {
    const revoked = await this.revokeOnService();
    try {
      await this.deps.invoke('logout');
      this.authToken = null;
      this.handle = null;
      this.refused = false;
    } catch (error) {
      warn('logout', error);
    }
    return { revoked };
  }

  /**
   * Deletes the account on the service (`confirm` is the handle the user typed); once it is gone the
   * sign-in is forgotten here too, as the service has already ended it.
   */
  async deleteAccount(confirm: string): Promise<AccountDeletion> {
    let answer: ServiceAnswer;
    try {
      answer = await this.authenticatedRequest('POST', '/account/delete', { confirm });
    } catch (error) {
      warn('deleteAccount', error);
      return { deleted: false, reason: 'The service could not be reached. Nothing was deleted.' };
    }
    if (!answer.ok) {
      const said = (answer.data as { error?: unknown } | null)?.error;
      const reason = typeof said === 'string' && said !== '' ? said : `The service answered ${answer.status}.`;
      return { deleted: false, reason: `${reason} Nothing was deleted.` };
    }
    try {
      await this.deps.invoke('logout');
    } catch (error) {
      warn('deleteAccount', error);
    }
    this.authToken = null;
    this.handle = null;
    this.refused = false;
    return { deleted: true };
  }

  /**
   * True when the service has ended the sign-in or accepts it no more. An expired token the service
   * would still exchange is exchanged first, so that a copy of it cannot be exchanged later; that
   * exchange does not tell the refusal listeners, as the user is leaving anyway.
   */
  private async revokeOnService(): Promise<boolean> {
    if (!this.authToken || this.refused) return true;
    const revoke = () => this.send('POST', '/auth/logout', {}, undefined, LOGOUT_TIMEOUT_MS);
    try {
      let answer = await revoke();
      if (answer.status === 401 && this.handle) {
        const renewal = await this.requestToken(this.handle);
        if (renewal === 'refused') return true;
        if (renewal === 'issued') answer = await revoke();
      }
      if (!answer.ok) warn('logout', `the service answered ${answer.status}`);
      return answer.ok;
    } catch (error) {
      warn('logout', error);
      return false;
    }
  }

  async quickAuth(handle: string): Promise<boolean> {
    return (await this.requestToken(handle)) === 'issued';
  }

  /**
   * The token request. "refused" is the service's own no (401 or 403: it does not accept the proof we
   * hold); "failed" is anything else (unreachable, a server error, a broken answer), which may pass.
   */
  private async requestToken(handle: string): Promise<'issued' | 'refused' | 'failed'> {
    try {
      const answer = await this.send('POST', '/auth/kinlet-token', { handle });
      if (answer.status === 401 || answer.status === 403) return 'refused';
      const data = asObject(answer.data);
      if (!answer.ok || !data || typeof data.token !== 'string' || data.token === '') return 'failed';
      this.takeToken(data.token, typeof data.handle === 'string' && data.handle !== '' ? data.handle : handle);
      return 'issued';
    } catch (error) {
      warn('quickAuth', error);
      return 'failed';
    }
  }

  private takeToken(token: string, handle: string | null): void {
    this.authToken = token;
    this.handle = handle;
    this.refused = false;
  }

  /**
   * One token refresh at a time: concurrent callers share the refresh in flight. When the service
   * refuses it, the listeners hear it once and no request refreshes again until a new token is held.
   */
  refreshToken(): Promise<boolean> {
    const handle = this.handle;
    if (!handle || this.refused) return Promise.resolve(false);
    if (this.refreshing) return this.refreshing;
    const refresh = this.requestToken(handle)
      .then((outcome) => {
        if (outcome === 'refused' && !this.refused) {
          this.refused = true;
          for (const listener of [...this.refusalListeners]) listener();
        }
        return outcome === 'issued';
      })
      .finally(() => {
        if (this.refreshing === refresh) this.refreshing = null;
      });
    this.refreshing = refresh;
    return refresh;
  }

  /** Whether the service refused to renew the sign-in this client holds. */
  signInRefused(): boolean {
    return this.refused;
  }

  /** Calls `listener` when the service refuses to renew the sign-in; answers the unsubscribe. */
  onSignInRefused(listener: () => void): () => void {
    this.refusalListeners.add(listener);
    return () => this.refusalListeners.delete(listener);
  }

  // --- requests -------------------------------------------------------------------------------

  /** One request; `path` lies under the API base. */
  private async send(
    method: string,
    path: string,
    body?: JsonObject,
    extraHeaders?: Record<string, string>,
    timeoutMs?: number,
  ): Promise<ServiceAnswer> {
    const headers: Record<string, string> = {};
    if (this.authToken) headers.Authorization = `Bearer ${this.authToken}`;
    Object.assign(headers, extraHeaders);
    const request: HttpRequest = { method, url: `${this.deps.origin}/api${path}`, headers };
    if (timeoutMs !== undefined) request.timeoutMs = timeoutMs;
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      request.body = bodyText(body);
    }
    const response = await this.deps.fetch(request);
    return { ok: response.status >= 200 && response.status < 300, status: response.status, data: parseBody(response.body) };
  }

  /** A request that refreshes the token once and repeats once when the service answers 401. */
  async authenticatedRequest(method: string, path: string, body?: JsonObject, extraHeaders?: Record<string, string>): Promise<ServiceAnswer> {
    const first = await this.send(method, path, body, extraHeaders);
    if (first.status !== 401 || !this.handle) return first;
    if (!(await this.refreshToken())) return first;
    return this.send(method, path, body, extraHeaders);
  }

  /** Runs an operation, turning any failure into its empty result with one console warning. */
  private async guarded<T>(operation: string, empty: () => T, needsHandle: boolean, run: (handle: string) => Promise<T>): Promise<T> {
    const handle = this.handle;
    if (needsHandle && !handle) return empty();
    try {
      return await run(handle ?? '');
    } catch (error) {
      warn(operation, error);
      return empty();
    }
  }

  // --- presence -------------------------------------------------------------------------------

  /**
   * The presence list; with `since` (the version of an earlier answer) the service may answer only what
   * changed since then, as a delta.
   */
  getOnlineUsers(since: string | null = null): Promise<PresenceList> {
    const empty = (): PresenceList => ({ users: [], sessions: [], error: true });
    return this.guarded('getOnlineUsers', empty, false, async () => {
      // Our service wants a token for the presence list; without the refresh-and-retry an expired
      // token would show "Can't reach /quarn" for a whole poll although the service is up.
      const query = since === null ? '' : `?since=${encodeURIComponent(since)}`;
      const answer = await this.authenticatedRequest('GET', `/v2/presence${query}`);
      return answer.ok ? toPresenceAnswer(answer.data) : empty();
    });
  }

  /**
   * People the service suggests talking to; null on any failure, which callers ignore (they keep the
   * list they had). Sent once: a suggestion list is not worth a token refresh.
   */
  async getSuggestions(): Promise<Suggestion[] | null> {
    const handle = this.handle;
    if (!handle) return null;
    try {
      const answer = await this.send('GET', `/suggestions?handle=${encodeURIComponent(handle)}&limit=5`);
      const data = asObject(answer.data);
      if (!answer.ok || data?.success !== true || !Array.isArray(data.suggestions)) return null;
      return data.suggestions.map(toSuggestion);
    } catch {
      return null;
    }
  }

  updatePresence(payload?: PresenceUpdate): Promise<void> {
    return this.guarded('updatePresence', () => undefined, true, async (handle) => {
      const body: JsonObject = {
        username: handle,
        workingOn: payload?.workingOn || 'Online via Kinlet',
        project: payload?.project || undefined,
        clientName: 'quarn-kinlet',
        clientVersion: await this.clientVersion(),
        source: 'kinlet',
        clientMetadata: payload?.clientMetadata,
      };
      await this.send('POST', '/presence', body);
    });
  }

  // --- invites --------------------------------------------------------------------------------

  async getInviteLink(): Promise<string> {
    const fallback = `${this.deps.origin}/invite/${this.handle ?? ''}`;
    if (!this.handle) return fallback;
    try {
      const mine = await this.authenticatedRequest('GET', '/invites/my');
      const codes = asObject(mine.data)?.codes;
      if (mine.ok && Array.isArray(codes)) {
        for (const code of codes) {
          const c = asObject(code);
          if (c && c.status === 'available' && typeof c.share_url === 'string' && c.share_url !== '') return c.share_url;
        }
      }
      const created = await this.authenticatedRequest('POST', '/invites');
      const shareUrl = asObject(created.data)?.share_url;
      if (created.ok && typeof shareUrl === 'string' && shareUrl !== '') return shareUrl;
      return fallback;
    } catch (error) {
      warn('getInviteLink', error);
      return fallback;
    }
  }

  // --- messages -------------------------------------------------------------------------------

  getThreadList(): Promise<ThreadSummary[]> {
    return this.guarded('getThreadList', () => [], true, async (handle) => {
      const answer = await this.authenticatedRequest('GET', `/messages?user=${encodeURIComponent(handle)}`);
      const threads = asObject(answer.data)?.threads;
      return answer.ok && Array.isArray(threads) ? threads.map(toThreadSummary) : [];
    });
  }

  /** The conversation with `other`, or `{ok: false}` when it could not be read (never an empty list for a failure). */
  getThread(other: string): Promise<ThreadRead> {
    const failed = (): ThreadRead => ({ ok: false });
    return this.guarded('getThread', failed, true, async (handle) => {
      const answer = await this.authenticatedRequest(
        'GET',
        `/messages?user=${encodeURIComponent(handle)}&with=${encodeURIComponent(other)}`,
      );
      if (!answer.ok) return failed();
      const data = asObject(answer.data);
      const list = data?.messages ?? data?.thread;
      // An answer without a list says nothing about the conversation: it is no proof that it is empty.
      if (!Array.isArray(list)) return failed();
      void this.markThreadRead(other);
      return { ok: true, messages: list.map(toChatMessage) };
    });
  }

  /** The `limit` messages with `other` just older than the message `before`, oldest first; fewer means the first was reached. */
  getMessagesBefore(other: string, before: string, limit: number): Promise<ThreadRead> {
    const failed = (): ThreadRead => ({ ok: false });
    return this.guarded('getMessagesBefore', failed, true, async (handle) => {
      const answer = await this.authenticatedRequest('GET', `/messages?${query({ user: handle, with: other, before, limit: String(limit) })}`);
      const list = asObject(answer.data)?.messages;
      return answer.ok && Array.isArray(list) ? { ok: true, messages: list.map(toChatMessage) } : failed();
    });
  }

  /** The user's messages holding every word of `text`, best match first. */
  searchMessages(text: string, limit: number): Promise<MessageSearch> {
    const failed = (): MessageSearch => ({ ok: false });
    return this.guarded('searchMessages', failed, true, async () => {
      const answer = await this.authenticatedRequest('GET', `/messages/search?${query({ q: text, limit: String(limit) })}`);
      const results = asObject(answer.data)?.results;
      if (!answer.ok || !Array.isArray(results)) return failed();
      const hits = results.map((entry): MessageHit => {
        const e = asObject(entry) ?? {};
        return { message: toChatMessage(entry), with: typeof e.with === 'string' ? e.with : '', snippet: typeof e.snippet === 'string' ? e.snippet : '' };
      });
      return { ok: true, hits };
    });
  }

  markThreadRead(other: string): Promise<void> {
    return this.guarded('markThreadRead', () => undefined, true, async () => {
      await this.authenticatedRequest('POST', '/messages/read', { threadWith: withoutLeadingAt(other) }, KINLET_CLIENT);
    });
  }

  sendMessage(to: string, text: string): Promise<boolean> {
    return this.postMessage(to, text).then((post) => post.ok);
  }

  /**
   * Sends a message and says what became of it: the service's id for it, or the status and reason of
   * its refusal (status 0 when no answer came). `clientId` names the message across retries.
   */
  postMessage(to: string, text: string, clientId?: string): Promise<MessagePost> {
    const unanswered = (): MessagePost => ({ ok: false, status: 0, reason: null });
    return this.guarded('sendMessage', unanswered, true, async (handle) => {
      const body = { from: handle, to, body: text, clientId };
      const answer = await this.authenticatedRequest('POST', '/messages', body, KINLET_CLIENT);
      const data = asObject(answer.data);
      if (answer.ok) {
        const id = asObject(data?.message)?.id;
        return { ok: true, id: typeof id === 'string' || typeof id === 'number' ? String(id) : null };
      }
      const reason = data?.error;
      return { ok: false, status: answer.status, reason: typeof reason === 'string' && reason.trim() !== '' ? reason.trim() : null };
    });
  }

  sendTypingIndicator(to: string): Promise<void> {
    return this.guarded('sendTypingIndicator', () => undefined, true, async (handle) => {
      await this.authenticatedRequest('POST', '/typing', { from: handle, to }, KINLET_CLIENT);
    });
  }

  // --- broadcast rooms ------------------------------------------------------------------------

  startBroadcast(): Promise<string | null> {
    return this.guarded('startBroadcast', () => null, true, async (handle) => {
      const answer = await this.authenticatedRequest('POST', '/watch', { action: 'start', handle });
      const roomId = asObject(answer.data)?.roomId;
      return answer.ok && typeof roomId === 'string' && roomId !== '' ? roomId : null;
    });
  }

  stopBroadcast(): Promise<void> {
    return this.guarded('stopBroadcast', () => undefined, true, async (handle) => {
      await this.authenticatedRequest('POST', '/watch', { action: 'stop', handle });
    });
  }

  // --- pairing, live sessions, guests, handoffs -----------------------------------------------

  getPairStatus(): Promise<PairStatus> {
    return this.guarded<PairStatus>('getPairStatus', () => ({ paired: false }), true, async (handle) => {
      const answer = await this.send('GET', `/pair?handle=${encodeURIComponent(handle)}`);
      return answer.ok ? toPairStatus(answer.data) : { paired: false };
    });
  }

  startPair(partner: string, mode = 'coding'): Promise<PairStatus> {
    return this.guarded<PairStatus>('startPair', () => ({ paired: false }), true, async (handle) => {
      const answer = await this.send('POST', '/pair', { handle, partner, action: 'start', mode });
      return toPairStatus(answer.data);
    });
  }

  /** Ends the pairing, or takes back the user's own waiting request. */
  stopPair(): Promise<void> {
    return this.guarded('stopPair', () => undefined, true, async (handle) => {
      await this.send('POST', '/pair', { handle, action: 'stop' });
    });
  }

  /** Turns down `from`'s waiting request; true when the service removed it. */
  declinePair(from: string): Promise<boolean> {
    return this.guarded('declinePair', () => false, true, async (handle) => {
      const answer = await this.send('POST', '/pair', { handle, action: 'decline', partner: from });
      return answer.ok;
    });
  }

  getLiveSession(target: string): Promise<LiveSessionState> {
    return this.guarded<LiveSessionState>('getLiveSession', () => NOT_SHARING, true, async (handle) => {
      const answer = await this.send(
        'GET',
        `/session/live?handle=${encodeURIComponent(target)}&viewer=${encodeURIComponent(handle)}`,
      );
      return answer.ok ? toLiveSessionState(answer.data) : NOT_SHARING;
    });
  }

  shareLiveSession(turns: unknown[], extra: JsonObject = {}): Promise<boolean> {
    return this.guarded('shareLiveSession', () => false, true, async (handle) => {
      // The sharer is always the signed-in user, whatever the extra fields say.
      const answer = await this.send('POST', '/session/live', { ...extra, handle, turns });
      return answer.ok;
    });
  }

  stopLiveSession(): Promise<void> {
    return this.guarded('stopLiveSession', () => undefined, true, async (handle) => {
      await this.send('DELETE', `/session/live?handle=${encodeURIComponent(handle)}`);
    });
  }

  sendGuestMessage(to: string, message: string): Promise<boolean> {
    return this.guarded('sendGuestMessage', () => false, true, async (handle) => {
      const answer = await this.send('POST', '/session/guest', { from: handle, to, message });
      return answer.ok;
    });
  }

  getGuestMessages(ack = false): Promise<GuestMessage[]> {
    return this.guarded('getGuestMessages', () => [], true, async (handle) => {
      const answer = await this.send('GET', `/session/guest?handle=${encodeURIComponent(handle)}${ack ? '&ack=true' : ''}`);
      const messages = asObject(answer.data)?.messages;
      return answer.ok ? toGuestMessages(messages) : [];
    });
  }

  /**
   * Marks exactly the messages with these ids delivered (ids that cannot be named in the list are left
   * pending), and answers what is still pending. A message that arrived after the ids were read stays.
   */
  acknowledgeGuestMessages(ids: readonly string[]): Promise<GuestMessage[]> {
    return this.guarded('acknowledgeGuestMessages', () => [], true, async (handle) => {
      const named = ids.filter((id) => id !== '' && !id.includes(','));
      const ack = named.length > 0 ? `&ack=${named.map(encodeURIComponent).join(',')}` : '';
      const answer = await this.send('GET', `/session/guest?handle=${encodeURIComponent(handle)}${ack}`);
      const messages = asObject(answer.data)?.messages;
      return answer.ok ? toGuestMessages(messages) : [];
    });
  }

  getPendingHandoffs(): Promise<PendingHandoff[]> {
    return this.guarded('getPendingHandoffs', () => [], true, async (handle) => {
      const answer = await this.send('GET', `/session/handoff?handle=${encodeURIComponent(handle)}`);
      const pending = asObject(answer.data)?.pending;
      return answer.ok ? toPendingHandoffs(pending) : [];
    });
  }

  acceptHandoff(handoffId: string): Promise<HandoffOutcome> {
    return this.guarded<HandoffOutcome>('acceptHandoff', () => ({ success: false }), true, async (handle) => {
      const answer = await this.send('POST', '/session/handoff', { action: 'accept', handoffId, handle });
      if (!answer.ok) return { success: false };
      return { success: true, ...(asObject(answer.data) ?? {}) } as HandoffOutcome;
    });
  }

  declineHandoff(handoffId: string): Promise<HandoffOutcome> {
    return this.guarded<HandoffOutcome>('declineHandoff', () => ({ success: false }), true, async (handle) => {
      const answer = await this.send('POST', '/session/handoff', { action: 'decline', handoffId, handle });
      return { success: answer.ok };
    });
  }
}
