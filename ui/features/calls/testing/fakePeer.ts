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
