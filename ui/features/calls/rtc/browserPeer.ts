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
  type ShareSource,
} from './types';

/** The screen's media section is the third of every call's offer: voice, camera, screen. */
const SCREEN_SECTION = 2;
/** Text stays sharp at this rate while it scrolls. */
const SCREEN_BITRATE = 2_500_000;

/** The `mid` of the offer's media section `index`, if it has one. */
export function midOfSection(sdp: string, index: number): string | null {
  const section = sdp.split(/\r?\nm=/)[index + 1];
  if (section === undefined || !section.startsWith('video')) return null;
  return /\r?\na=mid:(\S+)/.exec(section)?.[1] ?? null;
}

export class BrowserPeer implements CallPeer {
  readonly engine = 'browser' as const;
  private readonly pc: RTCPeerConnection;
  private stream: MediaStream | null = null;
  // A browser refuses candidates before the remote description; the interface promises they wait.
  private early: IceCandidateJson[] = [];
  /** The screen's transceiver, sending only while a share runs. */
  private screen: RTCRtpTransceiver | null = null;
  private screenTrack: MediaStreamTrack | null = null;
  /** The screen section's mid in an offer from the far side, known before its tracks arrive. */
  private screenMid: string | null = null;

  constructor(
    options: PeerOptions,
    private readonly events: PeerEvents,
  ) {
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
      const screen = event.transceiver === this.screen || (this.screenMid !== null && event.transceiver.mid === this.screenMid);
      if (screen) {
        events.onRemoteScreen?.({ kind: 'stream', stream: new MediaStream([event.track]) });
        return;
      }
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
    if (this.screen === null) {
      // Every offer has the same three sections, whatever devices this side has.
      if (!this.stream?.getVideoTracks().length) this.pc.addTransceiver('video', { direction: 'recvonly' });
      this.screen = this.pc.addTransceiver('video', { direction: 'sendrecv' });
    }
    return asDescription(await this.pc.createOffer());
  }

  async createAnswer(): Promise<SessionDescription> {
    return asDescription(await this.pc.createAnswer());
  }

  setLocalDescription(description: SessionDescription): Promise<void> {
    return this.pc.setLocalDescription(description);
  }

  async setRemoteDescription(description: SessionDescription): Promise<void> {
    const answering = description.type === 'offer' && this.screen === null;
    if (answering) this.screenMid = midOfSection(description.sdp, SCREEN_SECTION);
    await this.pc.setRemoteDescription(description);
    if (answering) {
      // The offer's screen section carries the far side's screen, and this side's in the answer.
      const mid = this.screenMid;
      const screen = this.pc.getTransceivers().find((transceiver) => mid !== null && transceiver.mid === mid) ?? null;
      if (screen) {
        screen.direction = 'sendrecv';
        this.screen = screen;
      }
    }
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

  async shareSources(): Promise<ShareSource[] | null> {
    return null;
  }

  async startShare(): Promise<void> {
    const screen = this.screen;
    if (!screen) throw new Error('This call cannot share a screen.');
    const captured = await navigator.mediaDevices.getDisplayMedia({
      video: { frameRate: { max: 15 }, width: { max: 1920 }, height: { max: 1920 } },
      audio: false,
    });
    const track = captured.getVideoTracks()[0];
    if (!track) throw new Error('No screen was chosen.');
    // Tuned for text: resolution is kept, frames are dropped first.
    track.contentHint = 'text';
    this.stopShare();
    this.screenTrack = track;
    track.onended = () => {
      if (this.screenTrack !== track) return;
      this.stopShare();
      this.events.onShareEnded?.('Screen sharing was stopped.');
    };
    await screen.sender.replaceTrack(track);
    const parameters = screen.sender.getParameters();
    for (const encoding of parameters.encodings ?? []) encoding.maxBitrate = SCREEN_BITRATE;
    await screen.sender.setParameters(parameters).catch(() => undefined);
  }

  stopShare(): void {
    const track = this.screenTrack;
    this.screenTrack = null;
    if (!track) return;
    track.stop();
    this.screen?.sender.replaceTrack(null).catch(() => undefined);
  }

  showRemoteScreen(): void {
    // The page shows the stream it was given.
  }

  hideRemoteScreen(): void {
    // As above.
  }

  close(): void {
    this.stopShare();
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
