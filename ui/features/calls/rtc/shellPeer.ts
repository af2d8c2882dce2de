// The shell's native WebRTC engine behind the CallPeer interface: every step is a "shell:rtc.*"
// command, and what the engine reports arrives as "rtc" events for this connection's id.
import type { NativeBridge } from '../../../bridge/native';
import { jpegFrameUrl, PushedFrames } from './frames';
import {
  CALL_MEDIA_REQUEST,
  type CallPeer,
  type ConnectionState,
  type IceCandidateJson,
  type LocalMedia,
  type MediaRequest,
  type PeerEvents,
  type PeerOptions,
  type SessionDescription,
  type ShareSource,
} from './types';

/** One "rtc" event as the shell sends it. */
export type ShellRtcEvent =
  | { id: string; type: 'icecandidate'; candidate: IceCandidateJson }
  | { id: string; type: 'track'; kind: 'audio' | 'video' }
  | { id: string; type: 'connectionstatechange'; state: ConnectionState }
  | { id: string; type: 'frame'; source: 'local' | 'remote'; jpeg: string; at: number }
  | { id: string; type: 'screen'; state: 'frames' }
  | { id: string; type: 'share_ended'; reason: string };

const ENDED_STATES: ReadonlySet<ConnectionState> = new Set(['failed', 'closed']);

export class ShellPeer implements CallPeer {
  readonly engine = 'shell' as const;
  private remoteDescribed = false;
  private ended = false;
  private readonly localFrames = new PushedFrames();
  private readonly remoteFrames = new PushedFrames();
  private readonly stopListening: () => void;

  private constructor(
    private readonly bridge: NativeBridge,
    readonly id: string,
    private readonly events: PeerEvents,
  ) {
    this.stopListening = bridge.listen('rtc', (payload) => this.onEvent(payload as ShellRtcEvent));
  }

  static async create(bridge: NativeBridge, options: PeerOptions, events: PeerEvents): Promise<ShellPeer> {
    const created = (await bridge.invoke('shell:rtc.create', {
      iceServers: options.iceServers,
      iceTransportPolicy: options.iceTransportPolicy ?? 'all',
    })) as { id: string };
    return new ShellPeer(bridge, created.id, events);
  }

  async acquireMedia(request: MediaRequest = CALL_MEDIA_REQUEST): Promise<LocalMedia> {
    const { audio } = request;
    const got = (await this.command('acquire_media', {
      video: true,
      width: request.video.width,
      height: request.video.height,
      frameRate: request.video.frameRate,
      audioProcessing: audio.echoCancellation || audio.noiseSuppression || audio.autoGainControl,
    })) as { audio: boolean; video: boolean };
    return { ...got, view: got.video ? { kind: 'frames', frames: this.localFrames } : null };
  }

  createOffer(): Promise<SessionDescription> {
    return this.command('create_offer') as Promise<SessionDescription>;
  }

  createAnswer(): Promise<SessionDescription> {
    return this.command('create_answer') as Promise<SessionDescription>;
  }

  async setLocalDescription(description: SessionDescription): Promise<void> {
    await this.command('set_local_description', { type: description.type, sdp: description.sdp });
  }

  async setRemoteDescription(description: SessionDescription): Promise<void> {
    await this.command('set_remote_description', { type: description.type, sdp: description.sdp });
    this.remoteDescribed = true;
  }

  hasRemoteDescription(): boolean {
    return this.remoteDescribed;
  }

  async addIceCandidate(candidate: IceCandidateJson): Promise<void> {
    await this.command('add_ice_candidate', { candidate });
  }

  setAudioEnabled(enabled: boolean): void {
    this.switchContent('audio', enabled);
  }

  setVideoEnabled(enabled: boolean): void {
    this.switchContent('video', enabled);
  }

  async shareSources(): Promise<ShareSource[] | null> {
    if (this.ended) throw new Error('the peer connection is closed');
    // Null on Wayland: the desktop's own dialog asks when the share starts.
    return (await this.bridge.invoke('shell:rtc.share_sources', {})) as ShareSource[] | null;
  }

  async startShare(sourceId: string | null): Promise<void> {
    await this.command('start_share', sourceId === null ? {} : { source: sourceId });
  }

  stopShare(): void {
    this.command('stop_share').catch((error) => console.warn('[rtc] stop_share error:', error));
  }

  showRemoteScreen(title: string): void {
    this.command('show_remote_screen', { title }).catch((error) => console.warn('[rtc] show_remote_screen error:', error));
  }

  hideRemoteScreen(): void {
    this.command('hide_remote_screen').catch(() => undefined);
  }

  close(): void {
    if (this.ended) return;
    this.finish();
    // The shell stops the pipeline and lets go of the devices; nothing is left to wait for.
    this.bridge.invoke('shell:rtc.close', { id: this.id }).catch(() => undefined);
  }

  private switchContent(kind: 'audio' | 'video', enabled: boolean): void {
    if (this.ended) return;
    this.command('set_enabled', { kind, enabled }).catch((error) => console.warn('[rtc] set_enabled error:', error));
  }

  private command(operation: string, args: Record<string, unknown> = {}): Promise<unknown> {
    if (this.ended) return Promise.reject(new Error('the peer connection is closed'));
    return this.bridge.invoke(`shell:rtc.${operation}`, { ...args, id: this.id });
  }

  private finish(): void {
    this.ended = true;
    this.stopListening();
    this.localFrames.clear();
    this.remoteFrames.clear();
  }

  private onEvent(event: ShellRtcEvent): void {
    if (event.id !== this.id || this.ended) return;
    switch (event.type) {
      case 'icecandidate':
        this.events.onIceCandidate?.(event.candidate);
        break;
      case 'track':
        this.events.onTrack?.({
          kind: event.kind,
          view: event.kind === 'video' ? { kind: 'frames', frames: this.remoteFrames } : null,
        });
        break;
      case 'frame':
        (event.source === 'local' ? this.localFrames : this.remoteFrames).push(jpegFrameUrl(event.jpeg));
        break;
      case 'screen':
        this.events.onRemoteScreen?.(null);
        break;
      case 'share_ended':
        this.events.onShareEnded?.(typeof event.reason === 'string' ? event.reason : 'Screen sharing stopped.');
        break;
      case 'connectionstatechange':
        // The shell has already ended a failed or closed connection and released its devices.
        if (ENDED_STATES.has(event.state)) this.finish();
        this.events.onConnectionState?.(event.state);
        break;
    }
  }
}
