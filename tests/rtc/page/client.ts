// The call client of the interop tests and the benchmark, run in both engines' pages: in the app's
// page the peer-connection interface picks the shell engine, in Chromium the browser's own. The test
// process relays what `drain()` answers to the other side (signalling through the test).
import { createCallPeer } from '../../../ui/features/calls/rtc/createCallPeer';
import type {
  CallPeer,
  ConnectionState,
  IceCandidateJson,
  LocalMedia,
  MediaView,
  PeerOptions,
  SessionDescription,
} from '../../../ui/features/calls/rtc/types';

type Outgoing = { type: 'candidate'; candidate: IceCandidateJson };

const state = {
  peer: null as CallPeer | null,
  local: null as LocalMedia | null,
  out: [] as Outgoing[],
  candidateTypes: [] as string[],
  states: [] as ConnectionState[],
  tracks: [] as string[],
  frameTimes: [] as number[],
  frameSize: null as { width: number; height: number } | null,
  // When each remote frame reached the page, with the far side's stamp read from its pixels.
  stampDelays: [] as number[],
  remoteAudio: null as MediaStream | null,
  analyser: null as AnalyserNode | null,
  createdAt: 0,
  connectedAt: 0,
  connectedEpoch: 0,
};

function showVideo(view: MediaView) {
  if (view.kind === 'frames') {
    const img = document.createElement('img');
    img.id = 'remote-video';
    document.body.append(img);
    view.frames.subscribe((url) => {
      state.frameTimes.push(performance.now());
      img.src = url;
    });
    img.onload = () => {
      state.frameSize = { width: img.naturalWidth, height: img.naturalHeight };
      readStamp(img);
    };
    return;
  }
  const video = document.createElement('video');
  video.id = 'remote-video';
  video.muted = true;
  video.autoplay = true;
  video.srcObject = view.stream;
  document.body.append(video);
  const onFrame = () => {
    state.frameTimes.push(performance.now());
    state.frameSize = { width: video.videoWidth, height: video.videoHeight };
    readStamp(video);
    video.requestVideoFrameCallback(onFrame);
  };
  video.requestVideoFrameCallback(onFrame);
  void video.play();
}

// The stamping sender (see stampedCamera) writes Date.now() as 42 black/white cells of 7 × 8 pixels
// along the top (42 bits hold the epoch in milliseconds until the year 2109).
const STAMP_BITS = 42;
const stampCanvas = document.createElement('canvas');
function readStamp(source: HTMLImageElement | HTMLVideoElement) {
  const width = source instanceof HTMLVideoElement ? source.videoWidth : source.naturalWidth;
  if (width < 320) return;
  stampCanvas.width = 320;
  stampCanvas.height = 8;
  const context = stampCanvas.getContext('2d', { willReadFrequently: true });
  if (!context) return;
  context.drawImage(source, 0, 0, width, (8 * width) / 320, 0, 0, 320, 8);
  const pixels = context.getImageData(0, 0, 320, 8).data;
  let stamp = 0;
  for (let bit = 0; bit < STAMP_BITS; bit++) {
    const offset = (4 * 320 + bit * 7 + 3) * 4;
    stamp = stamp * 2 + ((pixels[offset] ?? 0) > 128 ? 1 : 0);
  }
  const delay = Date.now() - stamp;
  if (delay >= 0 && delay < 10000) state.stampDelays.push(delay);
}

/** A camera stand-in for Chromium that writes the wall clock into each frame. */
function stampedCamera(): MediaStream {
  const canvas = document.createElement('canvas');
  canvas.width = 320;
  canvas.height = 240;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no 2d context');
  const draw = () => {
    context.fillStyle = '#808080';
    context.fillRect(0, 0, 320, 240);
    const now = Date.now();
    for (let bit = 0; bit < STAMP_BITS; bit++) {
      context.fillStyle = Math.floor(now / 2 ** (STAMP_BITS - 1 - bit)) % 2 ? '#fff' : '#000';
      context.fillRect(bit * 7, 0, 7, 8);
    }
  };
  draw();
  setInterval(draw, 1000 / 30);
  return canvas.captureStream(15);
}

function hearAudio(view: MediaView) {
  if (view.kind !== 'stream') return;
  state.remoteAudio = view.stream;
  // Chromium feeds a remote track to Web Audio only while a media element plays it.
  const audio = document.createElement('audio');
  audio.muted = true;
  audio.srcObject = view.stream;
  document.body.append(audio);
  void audio.play();
  const context = new AudioContext();
  const analyser = context.createAnalyser();
  analyser.fftSize = 2048;
  context.createMediaStreamSource(view.stream).connect(analyser);
  void context.resume();
  state.analyser = analyser;
}

const api = {
  async create(options: PeerOptions) {
    state.createdAt = performance.now();
    // The engine follows the bridge the shell injected, if any: the app's page or a browser's.
    state.peer = await createCallPeer(window.__KINLET__ ?? null, options, {
      onIceCandidate: (candidate) => {
        state.candidateTypes.push(/ typ (\w+)/.exec(candidate.candidate)?.[1] ?? '?');
        state.out.push({ type: 'candidate', candidate });
      },
      onTrack: (track) => {
        state.tracks.push(track.kind);
        if (track.view && track.kind === 'video') showVideo(track.view);
        if (track.view && track.kind === 'audio') hearAudio(track.view);
      },
      onConnectionState: (s) => {
        state.states.push(s);
        if (s === 'connected' && !state.connectedAt) {
          state.connectedAt = performance.now();
          state.connectedEpoch = Date.now();
        }
      },
    });
    return state.peer.engine;
  },
  async acquire(options: { stampedVideo?: boolean } = {}) {
    const peer = state.peer!;
    if (options.stampedVideo && peer.engine === 'browser') {
      // Replace the fake camera with the stamping canvas: the benchmark reads frame delays from it.
      const original = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
      navigator.mediaDevices.getUserMedia = async (constraints) => {
        const stream = await original({ audio: constraints?.audio ?? true });
        if (constraints?.video) for (const track of stampedCamera().getVideoTracks()) stream.addTrack(track);
        return stream;
      };
    }
    state.local = await peer.acquireMedia();
    return { audio: state.local.audio, video: state.local.video };
  },
  async offer(): Promise<SessionDescription> {
    const offer = await state.peer!.createOffer();
    await state.peer!.setLocalDescription(offer);
    return offer;
  },
  async answer(offer: SessionDescription): Promise<SessionDescription> {
    await state.peer!.setRemoteDescription(offer);
    const answer = await state.peer!.createAnswer();
    await state.peer!.setLocalDescription(answer);
    return answer;
  },
  accept: (answer: SessionDescription) => state.peer!.setRemoteDescription(answer),
  candidate: (candidate: IceCandidateJson) => state.peer!.addIceCandidate(candidate),
  drain() {
    const out = state.out;
    state.out = [];
    return out;
  },
  setAudio: (enabled: boolean) => state.peer!.setAudioEnabled(enabled),
  setVideo: (enabled: boolean) => state.peer!.setVideoEnabled(enabled),
  close: () => state.peer?.close(),
  /** Shares the screen or window `sourceId` (the shell's ids: "screen", "window:<xid>"). */
  share: (sourceId: string) => state.peer!.startShare(sourceId),
  stopShare: () => state.peer!.stopShare(),
  /** Shows the far side's shared screen in the shell's viewer window, titled `title`. */
  showScreen: (title: string) => state.peer!.showRemoteScreen(title),
  status() {
    const now = performance.now();
    return {
      states: state.states,
      tracks: state.tracks,
      candidateTypes: state.candidateTypes,
      frames: state.frameTimes.length,
      framesLastSecond: state.frameTimes.filter((t) => now - t <= 1000).length,
      frameSize: state.frameSize,
      setupMs: state.connectedAt ? state.connectedAt - state.createdAt : null,
      connectedEpoch: state.connectedEpoch,
      stampDelays: state.stampDelays,
    };
  },
  /** RMS of the far side's audio over the analyser's window (browser engine only). */
  audioLevel() {
    if (!state.analyser) return null;
    const samples = new Float32Array(state.analyser.fftSize);
    state.analyser.getFloatTimeDomainData(samples);
    let sum = 0;
    for (const s of samples) sum += s * s;
    return Math.sqrt(sum / samples.length);
  },
  /** Bytes of audio received so far (browser engine only). */
  async inboundAudioBytes() {
    const pc = (state.peer as unknown as { pc?: RTCPeerConnection } | null)?.pc;
    if (!pc) return null;
    let bytes = 0;
    (await pc.getStats()).forEach((report) => {
      if (report.type === 'inbound-rtp' && report.kind === 'audio') bytes += report.bytesReceived ?? 0;
    });
    return bytes;
  },
};

(window as unknown as { rtcTest: typeof api }).rtcTest = api;
