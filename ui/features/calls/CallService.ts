// One-to-one calls: the media go peer to peer, the network's service only relays the signaling, by plain
// requests and a poll (1.5 s while ringing, 250 ms while the two connect, at once when the stream says
// the call was answered). Written against the CallPeer interface only, so one service serves both
// WebRTC engines (the web view's own and the shell's).
import type { CallEndReason } from '../../api/MessageStreamEvents';
import type { ServiceAnswer } from '../../api/ServiceClient';
import type {
  CallPeer,
  ConnectionState,
  IceCandidateJson,
  IceServer,
  LocalMedia,
  MediaView,
  PeerEvents,
  PeerOptions,
  RemoteTrack,
  ShareSource,
} from './rtc/types';
import type { CallEnding, CallInfo, IncomingCall } from './types';

export const POLL_MS = 1_500;
/** While the two sides connect, the candidates each finds are read this often: connecting takes a few of them. */
export const CONNECTING_POLL_MS = 250;
export const CONNECTION_LIMIT_MS = 30_000;
export const DURATION_TICK_MS = 1_000;
/**
 * The banner rings from the call's event, which the service sends when the call is placed: the
 * caller's offer may still be on its way when the user answers, so the answer waits for it this long,
 * asking again every OFFER_RETRY_MS.
 */
export const OFFER_WAIT_MS = 10_000;
export const OFFER_RETRY_MS = 250;

export interface CallServiceDeps {
  /** One request to the service; `path` lies under the API base. Throws on network failure or a non-JSON answer. */
  request(method: 'GET' | 'POST', path: string, body?: Record<string, unknown>): Promise<ServiceAnswer>;
  createPeer(options: PeerOptions, events: PeerEvents): Promise<CallPeer>;
  /** The configured STUN servers, used until the service supplies a list. */
  defaultIceServers(): IceServer[];
  now(): number;
}

type Json = Record<string, unknown>;

export type IncomingCheck = { known: false } | { known: true; call: IncomingCall | null };
const UNKNOWN: IncomingCheck = { known: false };

function asJson(value: unknown): Json {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : {};
}

/** A failed share in words: a refused or dismissed picker reads as such, not as an error. */
function shareFailureText(error: unknown): string {
  if (error instanceof DOMException && (error.name === 'NotAllowedError' || error.name === 'AbortError')) return 'Screen sharing was cancelled.';
  const message = error instanceof Error ? error.message : String(error);
  const detail = message.replace(/^rtc\.[a-z_]+: /, '');
  return `Could not share the screen: ${detail}`;
}

function isConnected(info: CallInfo): boolean {
  return info.state === 'connected';
}

const ENDING_STATES: ReadonlySet<ConnectionState> = new Set(['disconnected', 'failed', 'closed']);

/** The other side's end as the service words it; no word is a hang-up. */
const SERVICE_ENDINGS: Record<CallEndReason, CallEnding> = {
  hangup: 'they_hung_up',
  declined: 'declined',
  cancelled: 'cancelled',
  no_answer: 'no_answer',
};

/** Endings of the user's own making: nothing the service says later changes them. */
const OWN_ENDINGS: ReadonlySet<CallEnding> = new Set(['you_cancelled', 'you_hung_up']);

export class CallService {
  private pc: CallPeer | null = null;
  private localStream: LocalMedia | null = null;
  private remoteStream: RemoteTrack | null = null;
  private remoteScreen: MediaView | null = null;
  private onRemoteScreen: ((view: MediaView | null) => void) | null = null;
  private callInfo: CallInfo | null = null;
  /** The call that ended last, kept so that the service's word on why can still be shown. */
  private lastEnded: CallInfo | null = null;
  private handle: string | null = null;
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private polling = false;
  private durationTimer: ReturnType<typeof setInterval> | null = null;
  private sentCandidates = new Set<string>();
  private connectionTimeout: ReturnType<typeof setTimeout> | null = null;
  private isMuted = false;
  private isVideoOff = false;
  private onStateChange: ((info: CallInfo) => void) | null = null;
  private onRemoteStream: ((track: RemoteTrack) => void) | null = null;
  private onLocalStream: ((media: LocalMedia) => void) | null = null;
  // None until first needed: the configured defaults, replaced for good by the service's list.
  private iceServers: IceServer[] | null = null;

  constructor(private readonly deps: CallServiceDeps) {}

  setHandle(handle: string | null): void {
    this.handle = handle;
  }

  setOnStateChange(cb: ((info: CallInfo) => void) | null): void {
    this.onStateChange = cb;
  }

  setOnRemoteStream(cb: ((track: RemoteTrack) => void) | null): void {
    this.onRemoteStream = cb;
  }

  setOnLocalStream(cb: ((media: LocalMedia) => void) | null): void {
    this.onLocalStream = cb;
  }

  /** The far side's screen as the page shows it (browser engine); the shell draws it itself. */
  setOnRemoteScreen(cb: ((view: MediaView | null) => void) | null): void {
    this.onRemoteScreen = cb;
  }

  getRemoteScreen(): MediaView | null {
    return this.remoteScreen;
  }

  getCallInfo(): CallInfo | null {
    return this.callInfo ? { ...this.callInfo } : null;
  }

  getMuted(): boolean {
    return this.isMuted;
  }

  getVideoOff(): boolean {
    return this.isVideoOff;
  }

  getLocalStream(): LocalMedia | null {
    return this.localStream;
  }

  getRemoteStream(): RemoteTrack | null {
    return this.remoteStream;
  }

  /** Places a call; true when the offer went out. */
  async call(partner: string): Promise<boolean> {
    const handle = this.handle;
    if (!handle || this.callInfo) return false;
    let callId: string;
    try {
      const initiated = asJson((await this.signal({ action: 'initiate', from: handle, to: partner })).data);
      if (initiated.success !== true || typeof initiated.callId !== 'string' || initiated.callId === '') return false;
      callId = initiated.callId;
    } catch (error) {
      console.error('[callService] call error:', error);
      return false;
    }
    // Another call may have begun while "initiate" was on its way.
    if (this.callInfo) return false;
    this.callInfo = { callId, partner, state: 'ringing', direction: 'outgoing', startedAt: this.deps.now(), duration: 0 };
    this.emit();
    const info = this.callInfo;
    try {
      const pc = await this.setUp();
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      await this.signal({ action: 'offer', callId, from: handle, sdp: offer.sdp });
      this.startPolling();
      return true;
    } catch (error) {
      console.error('[callService] call error:', error);
      if (this.callInfo === info) this.cleanup();
      return false;
    }
  }

  /** Answers an incoming call; true when the answer went out. */
  async answer(callId: string, partner: string): Promise<boolean> {
    const handle = this.handle;
    if (!handle) return false;
    this.callInfo = { callId, partner, state: 'connecting', direction: 'incoming', startedAt: this.deps.now(), duration: 0 };
    this.emit();
    const info = this.callInfo;
    try {
      const pc = await this.setUp();
      const polled = await this.offerOf(callId, handle, info);
      if (polled === null || typeof polled.offer_sdp !== 'string') {
        console.error('[callService] No offer SDP found');
        if (this.callInfo === info) this.cleanup();
        return false;
      }
      await pc.setRemoteDescription({ type: 'offer', sdp: polled.offer_sdp });
      if (Array.isArray(polled.remote_candidates)) {
        for (const candidate of polled.remote_candidates as IceCandidateJson[]) {
          await pc.addIceCandidate(candidate).catch(() => undefined);
        }
      }
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      await this.signal({ action: 'answer', callId, from: handle, sdp: answer.sdp });
      this.startPolling();
      return true;
    } catch (error) {
      console.error('[callService] answer error:', error);
      if (this.callInfo === info) this.cleanup();
      return false;
    }
  }

  /** The call as polled once its offer is stored; null when the call ended or was left first, or time ran out. */
  private async offerOf(callId: string, handle: string, info: CallInfo): Promise<Json | null> {
    const deadline = this.deps.now() + OFFER_WAIT_MS;
    for (;;) {
      const polled = asJson((await this.signal({ action: 'poll', callId, from: handle })).data);
      if (typeof polled.offer_sdp === 'string' && polled.offer_sdp !== '') return polled;
      const over = polled.status === 'ended' || polled.status === 'rejected';
      if (over || this.callInfo !== info || this.deps.now() >= deadline) return null;
      await new Promise((wake) => setTimeout(wake, OFFER_RETRY_MS));
    }
  }

  /** Declines an incoming call; false when the request did not go out, so the banner can stay. */
  async reject(callId: string): Promise<boolean> {
    const handle = this.handle;
    if (!handle) return false;
    try {
      await this.signal({ action: 'reject', callId, from: handle });
      return true;
    } catch (error) {
      console.warn('[callService] reject error:', error);
      return false;
    }
  }

  async hangup(): Promise<void> {
    const info = this.callInfo;
    const handle = this.handle;
    if (!info || !handle) return;
    const told = this.signal({ action: 'hangup', callId: info.callId, from: handle });
    // The devices are let go at once, not after the service answers: a call answered meanwhile must
    // not find this one still holding them.
    this.finish(info, info.state === 'connected' ? 'you_hung_up' : 'you_cancelled');
    try {
      await told;
    } catch {
      // Ending locally matters more than telling the service.
    }
  }

  /** The service says the callee answered the call `callId`: read the answer now rather than at the next poll. */
  answeredElsewhere(callId: string): void {
    if (this.callInfo?.callId === callId && this.callInfo.direction === 'outgoing') this.pollNow();
  }

  /**
   * The service says the call `callId` ended on the other side (or rang out). A running call ends; one
   * that already ended on what this side saw (the connection dropping, a poll) now says the real why.
   */
  endedElsewhere(callId: string, reason: CallEndReason | null): void {
    const ending = SERVICE_ENDINGS[reason ?? 'hangup'];
    const info = this.callInfo;
    if (info?.callId === callId) {
      this.finish(info, ending);
      return;
    }
    const ended = this.lastEnded;
    if (!ended || ended.callId !== callId || ended.ending === ending) return;
    if (ended.ending !== undefined && OWN_ENDINGS.has(ended.ending)) return;
    ended.ending = ending;
    this.onStateChange?.({ ...ended });
  }

  /** What the picker lists; null when the engine's host shows its own picker. */
  async shareSources(): Promise<ShareSource[] | null> {
    const pc = this.pc;
    if (!pc || this.callInfo?.state !== 'connected') return [];
    return pc.shareSources();
  }

  /**
   * Shares the screen or window `sourceId` (null: the host's own picker) in the running call, and
   * tells the other side. Answers null when the share runs, else why not in words.
   */
  async startSharing(sourceId: string | null): Promise<string | null> {
    const info = this.callInfo;
    const pc = this.pc;
    const handle = this.handle;
    if (!info || !pc || !handle || info.state !== 'connected') return 'Screens can be shared once the call is connected.';
    try {
      await pc.startShare(sourceId);
    } catch (error) {
      const reason = shareFailureText(error);
      if (this.callInfo === info) {
        info.shareNotice = reason;
        this.emit();
      }
      return reason;
    }
    if (this.callInfo !== info || this.pc !== pc) {
      pc.stopShare();
      return 'The call ended.';
    }
    info.sharing = true;
    delete info.shareNotice;
    this.emit();
    this.tellShare(info, true);
    return null;
  }

  /** Stops this side's share; the call goes on. */
  stopSharing(): void {
    const info = this.callInfo;
    if (!info?.sharing) return;
    this.pc?.stopShare();
    delete info.sharing;
    this.emit();
    this.tellShare(info, false);
  }

  /** The other side started or stopped sharing its screen in the call `callId`. */
  sharedElsewhere(callId: string, sharing: boolean): void {
    const info = this.callInfo;
    if (!info || info.callId !== callId || info.state === 'ended') return;
    if (Boolean(info.partnerSharing) === sharing) return;
    if (sharing) {
      info.partnerSharing = true;
      this.openViewer();
    } else {
      delete info.partnerSharing;
      this.pc?.hideRemoteScreen();
    }
    this.emit();
  }

  /** Shows the other side's shared screen in its viewer (again, after the user closed it). */
  openViewer(): void {
    const info = this.callInfo;
    if (info?.partnerSharing) this.pc?.showRemoteScreen(`@${info.partner} is sharing their screen`);
  }

  toggleMute(): boolean {
    this.isMuted = !this.isMuted;
    if (this.localStream) this.pc?.setAudioEnabled(!this.isMuted);
    return this.isMuted;
  }

  toggleVideo(): boolean {
    this.isVideoOff = !this.isVideoOff;
    if (this.localStream) this.pc?.setVideoEnabled(!this.isVideoOff);
    return this.isVideoOff;
  }

  async checkIncoming(): Promise<IncomingCall | null> {
    const read = await this.readIncoming();
    return read.known ? read.call : null;
  }

  /**
   * Whether someone is calling: `known` false when the service could not tell (or this side is in a
   * call, when it is not asked), else the ringing call or null for none.
   */
  async readIncoming(): Promise<IncomingCheck> {
    const handle = this.handle;
    if (!handle || this.callInfo) return UNKNOWN;
    try {
      const answer = await this.deps.request('GET', `/call/signal?handle=${encodeURIComponent(handle)}`);
      if (!answer.ok) return UNKNOWN;
      const data = asJson(answer.data);
      if (data.success !== true) return UNKNOWN;
      if (data.incoming !== true) return { known: true, call: null };
      if (typeof data.callId !== 'string' || typeof data.from !== 'string') return UNKNOWN;
      return { known: true, call: { callId: data.callId, from: data.from } };
    } catch {
      return UNKNOWN;
    }
  }

  /** The handle the service calls as; a check compares it to tell an answer for an earlier sign-in. */
  currentHandle(): string | null {
    return this.handle;
  }

  // --- steps ----------------------------------------------------------------------------------

  private tellShare(info: CallInfo, sharing: boolean): void {
    const handle = this.handle;
    if (!handle) return;
    this.signal({ action: 'share', callId: info.callId, from: handle, sharing }).catch((error) =>
      console.warn('[callService] share notice not sent:', error),
    );
  }

  private signal(body: Json): Promise<ServiceAnswer> {
    return this.deps.request('POST', '/call/signal', body);
  }

  /** ICE servers, media and the peer connection: the set-up shared by calling and answering. */
  private async setUp(): Promise<CallPeer> {
    await this.loadIceServers();
    const info = this.callInfo;
    const owner: { pc: CallPeer | null } = { pc: null };
    const pc = await this.deps.createPeer({ iceServers: this.currentIceServers() }, this.peerEvents(owner));
    owner.pc = pc;
    if (this.callInfo !== info) {
      pc.close();
      throw new Error('the call ended while it was being set up');
    }
    this.pc = pc;
    const media = await pc.acquireMedia();
    this.localStream = media;
    this.onLocalStream?.(media);
    return pc;
  }

  private currentIceServers(): IceServer[] {
    if (!this.iceServers) this.iceServers = this.deps.defaultIceServers();
    return this.iceServers;
  }

  private async loadIceServers(): Promise<void> {
    try {
      const answer = await this.deps.request('GET', '/call/ice-servers');
      const data = asJson(answer.data);
      if (!answer.ok || data.success !== true || !Array.isArray(data.iceServers)) return;
      this.iceServers = data.iceServers as IceServer[];
      console.log(`[callService] ICE servers loaded (${String(data.source)}): ${this.iceServers.length} servers`);
    } catch (error) {
      console.error('[callService] Failed to fetch ICE servers:', error);
    }
  }

  private peerEvents(owner: { pc: CallPeer | null }): PeerEvents {
    // Events of a connection that is no longer the current one (a call that ended) change nothing.
    const current = () => owner.pc !== null && owner.pc === this.pc;
    return {
      onIceCandidate: (candidate) => {
        const info = this.callInfo;
        const handle = this.handle;
        if (!info || !handle || !current()) return;
        const key = JSON.stringify(candidate);
        if (this.sentCandidates.has(key)) return;
        this.sentCandidates.add(key);
        this.signal({ action: 'candidate', callId: info.callId, from: handle, candidate: { ...candidate } }).catch(() => undefined);
      },
      onTrack: (track) => {
        if (!current()) return;
        this.remoteStream = track;
        this.onRemoteStream?.(track);
      },
      onRemoteScreen: (view) => {
        if (!current()) return;
        this.remoteScreen = view;
        this.onRemoteScreen?.(view);
      },
      onShareEnded: (reason) => {
        const info = this.callInfo;
        if (!current() || !info?.sharing) return;
        delete info.sharing;
        info.shareNotice = reason;
        this.emit();
        this.tellShare(info, false);
      },
      onConnectionState: (state) => {
        if (!current() || !this.callInfo) return;
        if (state === 'connected') {
          this.callInfo.state = 'connected';
          this.callInfo.connectedAt = this.deps.now();
          this.clearConnectionLimit();
          this.startDurationTick();
          this.emit();
        } else if (ENDING_STATES.has(state)) {
          this.finish(this.callInfo, this.callInfo.state === 'connected' ? 'connection_lost' : 'not_connected');
        }
      },
    };
  }

  private startPolling(): void {
    if (this.polling) return;
    this.polling = true;
    if (!this.connectionTimeout) {
      const info = this.callInfo;
      this.connectionTimeout = setTimeout(() => {
        this.connectionTimeout = null;
        if (!this.callInfo || this.callInfo !== info || info.state === 'connected') return;
        console.error('[callService] Connection timeout after 30s');
        this.finish(info, info.direction === 'outgoing' && info.state === 'ringing' ? 'no_answer' : 'not_connected');
      }, CONNECTION_LIMIT_MS);
    }
    this.schedulePoll();
  }

  private schedulePoll(): void {
    const delay = this.callInfo?.state === 'connecting' ? CONNECTING_POLL_MS : POLL_MS;
    this.pollTimer = setTimeout(() => {
      this.pollTimer = null;
      this.pollThenWait();
    }, delay);
  }

  /** A poll now, in place of the one waiting. */
  private pollNow(): void {
    if (!this.polling) return;
    if (this.pollTimer) clearTimeout(this.pollTimer);
    this.pollTimer = null;
    this.pollThenWait();
  }

  private pollThenWait(): void {
    void this.pollOnce().finally(() => {
      if (this.pollTimer === null && this.polling) this.schedulePoll();
    });
  }

  private async pollOnce(): Promise<void> {
    const info = this.callInfo;
    const handle = this.handle;
    const pc = this.pc;
    // Once the media connection stands, signaling has nothing more to carry.
    if (!info || !handle || !pc || info.state === 'connected') {
      this.stopPolling();
      return;
    }
    try {
      const data = asJson((await this.signal({ action: 'poll', callId: info.callId, from: handle })).data);
      // The call may have ended, or another begun, while the poll was on its way.
      if (this.callInfo !== info || this.pc !== pc) return;
      if (data.status === 'rejected' || data.status === 'ended') {
        // Only the callee declines. A call still ringing for its caller rang out; once answered, the
        // other side ended it (the service's event, which says which it was, may come later).
        const over: CallEnding = info.direction === 'outgoing' && info.state === 'ringing' ? 'no_answer' : 'they_hung_up';
        this.finish(info, data.status === 'rejected' ? 'declined' : over);
        return;
      }
      if (info.direction === 'outgoing' && info.state === 'ringing' && typeof data.answer_sdp === 'string' && data.answer_sdp !== '' && !pc.hasRemoteDescription()) {
        await pc.setRemoteDescription({ type: 'answer', sdp: data.answer_sdp });
        if (this.callInfo !== info) return;
        if (info.state === 'ringing') {
          info.state = 'connecting';
          this.emit();
        }
      }
      if (Array.isArray(data.remote_candidates)) {
        for (const candidate of data.remote_candidates as IceCandidateJson[]) {
          // Test and insertion happen together, before any wait: overlapping polls add a candidate once.
          const key = `remote:${JSON.stringify(candidate)}`;
          if (this.sentCandidates.has(key)) continue;
          this.sentCandidates.add(key);
          pc.addIceCandidate(candidate).catch(() => undefined);
        }
      }
      // The connection may have come up while this tick waited.
      if (isConnected(info)) this.stopPolling();
    } catch {
      // A failed or unreadable poll answer is skipped; the next tick asks again.
    }
  }

  private stopPolling(): void {
    this.polling = false;
    if (this.pollTimer) clearTimeout(this.pollTimer);
    this.pollTimer = null;
  }

  private clearConnectionLimit(): void {
    if (this.connectionTimeout) clearTimeout(this.connectionTimeout);
    this.connectionTimeout = null;
  }

  private startDurationTick(): void {
    if (this.durationTimer) return;
    this.durationTimer = setInterval(() => {
      const info = this.callInfo;
      if (!info || info.connectedAt === undefined) return;
      info.duration = Math.round((this.deps.now() - info.connectedAt) / 1000);
      this.emit();
    }, DURATION_TICK_MS);
  }

  /** Ends the call for the reason given: the screen shows it, and everything the call held is let go. */
  private finish(info: CallInfo, ending: CallEnding): void {
    if (this.callInfo !== info) return;
    info.state = 'ended';
    info.ending = ending;
    this.lastEnded = info;
    this.emit();
    this.cleanup();
  }

  /** Lets go of everything the call held. Emits nothing: the screen keeps showing the last state. */
  private cleanup(): void {
    this.stopPolling();
    this.clearConnectionLimit();
    if (this.durationTimer) clearInterval(this.durationTimer);
    this.durationTimer = null;
    // Closing the connection stops the tracks, which releases microphone and camera.
    const pc = this.pc;
    this.pc = null;
    this.localStream = null;
    this.remoteStream = null;
    this.remoteScreen = null;
    pc?.close();
    this.sentCandidates = new Set();
    this.isMuted = false;
    this.isVideoOff = false;
    this.callInfo = null;
  }

  private emit(): void {
    if (this.callInfo && this.onStateChange) this.onStateChange({ ...this.callInfo });
  }
}
