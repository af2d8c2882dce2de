// The peer connection as the call service needs it, whichever WebRTC engine serves it: the web
// view's own (a browser, WKWebView) or the shell's native engine (WebKitGTK has none).

export type ConnectionState = 'new' | 'connecting' | 'connected' | 'disconnected' | 'failed' | 'closed';

/** An ICE server entry in its standard form. */
export interface IceServer {
  urls: string | string[];
  username?: string;
  credential?: string;
}

/** An ICE candidate in its standard JSON form (what RTCIceCandidate.toJSON() gives). */
export interface IceCandidateJson {
  candidate: string;
  sdpMid: string | null;
  sdpMLineIndex: number | null;
  usernameFragment: string | null;
}

export interface SessionDescription {
  type: 'offer' | 'answer';
  sdp: string;
}

/** Successive JPEG frames of one video, as image addresses an <img> can show. */
export interface FrameFeed {
  /** Calls `onFrame` with each new frame's address; answers the unsubscribe function. */
  subscribe(onFrame: (imageUrl: string) => void): () => void;
  /** The newest frame's address, if any arrived. */
  latest(): string | null;
}

/** How a video (or a browser's audio) reaches the page. */
export type MediaView = { kind: 'stream'; stream: MediaStream } | { kind: 'frames'; frames: FrameFeed };

/** What `acquireMedia` got: the microphone always, the camera when there is one. */
export interface LocalMedia {
  audio: boolean;
  video: boolean;
  /** The local preview: a stream (browser) or frames (shell); none without a camera on the shell. */
  view: MediaView | null;
}

/**
 * A track from the far side. With the browser engine `view` holds the stream to attach; with the
 * shell engine remote audio plays through the desktop's sound server by itself (`view` is null) and
 * remote video arrives as frames.
 */
export interface RemoteTrack {
  kind: 'audio' | 'video';
  view: MediaView | null;
}

/** The media request of a call: processed voice, and a small video when there is a camera. */
export interface MediaRequest {
  audio: { echoCancellation: boolean; noiseSuppression: boolean; autoGainControl: boolean };
  video: { width: number; height: number; frameRate: number };
}

export const CALL_MEDIA_REQUEST: MediaRequest = {
  audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
  video: { width: 320, height: 240, frameRate: 15 },
};

/** A screen or window the shell can share, as its picker lists it. */
export interface ShareSource {
  id: string;
  kind: 'screen' | 'window';
  title: string;
  /** A small picture of it (a data: URL), when it could be read. */
  thumbnail: string | null;
  width: number;
  height: number;
}

export interface PeerOptions {
  iceServers: IceServer[];
  /** "relay" uses TURN servers only. */
  iceTransportPolicy?: 'all' | 'relay';
}

export interface PeerEvents {
  /** A local candidate to send to the far side (never the end-of-candidates signal). */
  onIceCandidate?: (candidate: IceCandidateJson) => void;
  onTrack?: (track: RemoteTrack) => void;
  onConnectionState?: (state: ConnectionState) => void;
  /** This side's share ended by itself (its window closed, the browser's own Stop): why, in words. */
  onShareEnded?: (reason: string) => void;
  /**
   * The far side's screen is arriving: a stream to show (browser engine), or null when the shell
   * draws it in a window of its own.
   */
  onRemoteScreen?: (view: MediaView | null) => void;
}

export interface CallPeer {
  readonly engine: 'browser' | 'shell';
  /**
   * Takes the microphone (and camera) and adds them to the connection. Without a camera the call is
   * audio only; without a microphone this rejects and nothing stays open.
   */
  acquireMedia(request?: MediaRequest): Promise<LocalMedia>;
  createOffer(): Promise<SessionDescription>;
  createAnswer(): Promise<SessionDescription>;
  setLocalDescription(description: SessionDescription): Promise<void>;
  setRemoteDescription(description: SessionDescription): Promise<void>;
  hasRemoteDescription(): boolean;
  /** Candidates given before the remote description wait for it. */
  addIceCandidate(candidate: IceCandidateJson): Promise<void>;
  /** Switches the content of the outgoing audio or video off or on; the tracks keep running. */
  setAudioEnabled(enabled: boolean): void;
  setVideoEnabled(enabled: boolean): void;
  /**
   * What can be shared, for the app's own picker; null when the engine's host asks the user itself
   * (a browser shows its own picker when the share starts).
   */
  shareSources(): Promise<ShareSource[] | null>;
  /** Starts sending the screen or window `sourceId` (null: the host's own picker). Rejects with a readable reason. */
  startShare(sourceId: string | null): Promise<void>;
  /** Stops sending the screen; the call goes on. */
  stopShare(): void;
  /** Shell engine: shows the far side's screen in its own window, titled `title`. */
  showRemoteScreen(title: string): void;
  /** Shell engine: closes that window. */
  hideRemoteScreen(): void;
  /** Ends the connection and releases microphone and camera. Reports no state change. */
  close(): void;
}
