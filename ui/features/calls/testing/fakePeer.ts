// A stand-in for a WebRTC engine at the CallPeer edge: the test drives what the engine would report
// (candidates, tracks, connection states) and reads what the call service asked of it.
import { PushedFrames } from '../rtc/frames';
import type {
  CallPeer,
  ConnectionState,
  IceCandidateJson,
  LocalMedia,
  PeerEvents,
  PeerOptions,
  RemoteTrack,
  SessionDescription,
  ShareSource,
} from '../rtc/types';

export interface FakeDevices {
  microphone: boolean;
  camera: boolean;
}

export class FakePeer implements CallPeer {
  readonly engine = 'browser' as const;
  remoteDescription: SessionDescription | null = null;
  localDescription: SessionDescription | null = null;
  added: IceCandidateJson[] = [];
  audioEnabled = true;
  videoEnabled = true;
  closed = false;
  media: LocalMedia | null = null;
  failAddCandidate = false;
  /** The source being sent as the screen (null: the host's own picker), or undefined when not sharing. */
  sharing: string | null | undefined = undefined;
  /** Set to make the next share fail with this reason. */
  shareFailure: string | null = null;
  /** The viewer window's title while it is open. */
  viewerTitle: string | null = null;
  sources: ShareSource[] | null = [
    { id: 'screen', kind: 'screen', title: 'Entire screen', thumbnail: null, width: 1920, height: 1080 },
    { id: 'window:7', kind: 'window', title: 'editor — main.cpp', thumbnail: null, width: 800, height: 600 },
  ];
  /** The camera's preview, as the shell engine hands it over. */
  readonly preview = new PushedFrames();

  constructor(
    readonly options: PeerOptions,
    readonly events: PeerEvents,
    private readonly devices: FakeDevices,
  ) {}

  async acquireMedia(): Promise<LocalMedia> {
    if (!this.devices.microphone) throw new Error('NotFoundError: no microphone');
    const view = this.devices.camera ? { kind: 'frames' as const, frames: this.preview } : null;
    this.media = { audio: true, video: this.devices.camera, view };
    return this.media;
  }

  async createOffer(): Promise<SessionDescription> {
    return { type: 'offer', sdp: 'v=0 offer' };
  }

  async createAnswer(): Promise<SessionDescription> {
    if (!this.remoteDescription) throw new Error('no remote offer');
    return { type: 'answer', sdp: 'v=0 answer' };
  }

  async setLocalDescription(description: SessionDescription): Promise<void> {
    this.localDescription = description;
  }

  async setRemoteDescription(description: SessionDescription): Promise<void> {
    if (this.remoteDescription) throw new Error('InvalidStateError: remote description already set');
    this.remoteDescription = description;
  }

  hasRemoteDescription(): boolean {
    return this.remoteDescription !== null;
  }

  async addIceCandidate(candidate: IceCandidateJson): Promise<void> {
    if (this.failAddCandidate) throw new Error('OperationError: bad candidate');
    this.added.push(candidate);
  }

  setAudioEnabled(enabled: boolean): void {
    this.audioEnabled = enabled;
  }

  setVideoEnabled(enabled: boolean): void {
    this.videoEnabled = enabled;
  }

  async shareSources(): Promise<ShareSource[] | null> {
    return this.sources;
  }

  async startShare(sourceId: string | null): Promise<void> {
    if (this.shareFailure) throw new Error(this.shareFailure);
    this.sharing = sourceId;
  }

  stopShare(): void {
    this.sharing = undefined;
  }

  showRemoteScreen(title: string): void {
    this.viewerTitle = title;
  }

  hideRemoteScreen(): void {
    this.viewerTitle = null;
  }

  close(): void {
    this.closed = true;
  }

  // --- what the engine would report ---
  candidate(candidate: IceCandidateJson): void {
    this.events.onIceCandidate?.(candidate);
  }

  state(state: ConnectionState): void {
    this.events.onConnectionState?.(state);
  }

  track(track: RemoteTrack): void {
    this.events.onTrack?.(track);
  }

  shareEnded(reason: string): void {
    this.sharing = undefined;
    this.events.onShareEnded?.(reason);
  }
}

/** Makes FakePeers for the given devices and keeps every one it made. */
export function fakePeerFactory(devices: FakeDevices = { microphone: true, camera: true }) {
  const peers: FakePeer[] = [];
  return {
    peers,
    devices,
    latest: (): FakePeer => {
      const peer = peers[peers.length - 1];
      if (!peer) throw new Error('no peer connection was created');
      return peer;
    },
    create: async (options: PeerOptions, events: PeerEvents): Promise<CallPeer> => {
      const peer = new FakePeer(options, events, devices);
      peers.push(peer);
      return peer;
    },
  };
}

export function hostCandidate(n: number): IceCandidateJson {
  return { candidate: `candidate:${n} 1 udp 2122260223 10.0.0.${n} 5000${n} typ host`, sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'uf' };
}
