// The web view's own WebRTC behind the CallPeer interface (a browser, WKWebView).
import {
  CALL_MEDIA_REQUEST,
  type CallPeer,
  type IceCandidateJson,
  type LocalMedia,
  type MediaRequest,
  type PeerEvents,
  type PeerOptions,
  type SessionDescription,
} from './types';

export class BrowserPeer implements CallPeer {
  readonly engine = 'browser' as const;
  private readonly pc: RTCPeerConnection;
  private stream: MediaStream | null = null;
  // A browser refuses candidates before the remote description; the interface promises they wait.
  private early: IceCandidateJson[] = [];

  constructor(options: PeerOptions, events: PeerEvents) {
    this.pc = new RTCPeerConnection({
      iceServers: options.iceServers,
      iceTransportPolicy: options.iceTransportPolicy ?? 'all',
    });
    this.pc.onicecandidate = (event) => {
      // A null candidate, or an empty one, is the end-of-candidates signal.
      if (event.candidate && event.candidate.candidate) {
        const { candidate, sdpMid, sdpMLineIndex, usernameFragment } = event.candidate.toJSON();
        events.onIceCandidate?.({
          candidate: candidate ?? '',
          sdpMid: sdpMid ?? null,
          sdpMLineIndex: sdpMLineIndex ?? null,
          usernameFragment: usernameFragment ?? null,
        });
      }
    };
    this.pc.ontrack = (event) => {
      const stream = event.streams[0] ?? new MediaStream([event.track]);
      events.onTrack?.({ kind: event.track.kind === 'video' ? 'video' : 'audio', view: { kind: 'stream', stream } });
    };
    this.pc.onconnectionstatechange = () => events.onConnectionState?.(this.pc.connectionState);
  }

  async acquireMedia(request: MediaRequest = CALL_MEDIA_REQUEST): Promise<LocalMedia> {
    const video = {
      width: { ideal: request.video.width },
      height: { ideal: request.video.height },
      frameRate: { ideal: request.video.frameRate },
    };
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: request.audio, video });
    } catch {
      // No camera, or the camera refused: the call goes on with audio alone.
      stream = await navigator.mediaDevices.getUserMedia({ audio: request.audio });
    }
    this.stream = stream;
    for (const track of stream.getTracks()) this.pc.addTrack(track, stream);
    return {
      audio: stream.getAudioTracks().length > 0,
      video: stream.getVideoTracks().length > 0,
      view: { kind: 'stream', stream },
    };
  }

  async createOffer(): Promise<SessionDescription> {
    return asDescription(await this.pc.createOffer());
  }

  async createAnswer(): Promise<SessionDescription> {
    return asDescription(await this.pc.createAnswer());
  }

  setLocalDescription(description: SessionDescription): Promise<void> {
    return this.pc.setLocalDescription(description);
  }

  async setRemoteDescription(description: SessionDescription): Promise<void> {
    await this.pc.setRemoteDescription(description);
    const waiting = this.early;
    this.early = [];
    for (const candidate of waiting) {
      await this.pc.addIceCandidate(candidate).catch((error) => console.warn('[rtc] early candidate refused:', error));
    }
  }

  hasRemoteDescription(): boolean {
    return this.pc.remoteDescription !== null;
  }

  async addIceCandidate(candidate: IceCandidateJson): Promise<void> {
    if (this.pc.remoteDescription === null) {
      this.early.push(candidate);
      return;
    }
    await this.pc.addIceCandidate(candidate);
  }

  setAudioEnabled(enabled: boolean): void {
    for (const track of this.stream?.getAudioTracks() ?? []) track.enabled = enabled;
  }

  setVideoEnabled(enabled: boolean): void {
    for (const track of this.stream?.getVideoTracks() ?? []) track.enabled = enabled;
  }

  close(): void {
    for (const track of this.stream?.getTracks() ?? []) track.stop();
    this.stream = null;
    this.pc.close();
  }
}

function asDescription(init: RTCSessionDescriptionInit): SessionDescription {
  if ((init.type !== 'offer' && init.type !== 'answer') || init.sdp === undefined) {
    throw new Error(`unexpected session description: ${init.type}`);
  }
  return { type: init.type, sdp: init.sdp };
}
