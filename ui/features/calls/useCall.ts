import { useCallback, useEffect, useState } from 'react';

import { useStreamEvent } from '../../api/MessageStreamHooks';
import type { CallService } from './CallService';
import type { LocalMedia, MediaView, ShareSource } from './rtc/types';
import type { CallInfo } from './types';

export interface CallScreenState {
  callState: CallInfo | null;
  muted: boolean;
  videoOff: boolean;
  local: LocalMedia | null;
  hasLocalVideo: boolean;
  /** What shows (and, with the browser engine, sounds) the partner: the stream or the frames. */
  remoteView: MediaView | null;
  hasRemoteVideo: boolean;
  callError: string | null;
  /** The far side's shared screen as a stream (browser engine); null with the shell's own viewer. */
  remoteScreen: MediaView | null;
  shareSources(): Promise<ShareSource[] | null>;
  /** Null when the share runs, else why not. */
  startSharing(sourceId: string | null): Promise<string | null>;
  stopSharing(): void;
  openViewer(): void;
  toggleMute(): void;
  toggleVideo(): void;
  /** Hangs up and leaves the screen. */
  end(): Promise<void>;
}

/**
 * Places the call (or answers the incoming one) when the screen opens, follows what the call service
 * emits, and hangs up a call that is still running when the screen closes.
 */
export function useCall(service: CallService, handle: string, partner: string, incomingCallId: string | undefined, onEnd: () => void): CallScreenState {
  const [callState, setCallState] = useState<CallInfo | null>(null);
  const [muted, setMuted] = useState(false);
  const [videoOff, setVideoOff] = useState(false);
  const [local, setLocal] = useState<LocalMedia | null>(null);
  const [remoteView, setRemoteView] = useState<MediaView | null>(null);
  const [hasRemoteVideo, setHasRemoteVideo] = useState(false);
  const [callError, setCallError] = useState<string | null>(null);
  const [remoteScreen, setRemoteScreen] = useState<MediaView | null>(null);

  useEffect(() => {
    let closed = false;
    let ended = false;
    service.setHandle(handle);
    service.setOnStateChange((info) => {
      ended = info.state === 'ended';
      if (!closed) setCallState(info);
    });
    service.setOnLocalStream((media) => {
      if (!closed) setLocal(media);
    });
    service.setOnRemoteScreen((view) => {
      if (!closed) setRemoteScreen(view);
    });
    service.setOnRemoteStream((track) => {
      if (closed) return;
      if (track.view) setRemoteView(track.view);
      if (track.kind === 'video') setHasRemoteVideo(true);
    });
    void (async () => {
      try {
        // A call that ended while it was being set up already says why.
        if (incomingCallId) {
          if (!(await service.answer(incomingCallId, partner)) && !ended) setCallError('Failed to connect call');
        } else if (!(await service.call(partner)) && !ended) {
          setCallError(`Could not reach @${partner}. Make sure you are paired.`);
        }
      } catch (error) {
        setCallError(error instanceof Error ? error.message : String(error));
      }
      // The screen closed while the call was being placed: it must not ring on with no one watching.
      if (closed) hangUpRunning(service);
    })();
    return () => {
      closed = true;
      hangUpRunning(service);
      service.setOnStateChange(null);
      service.setOnLocalStream(null);
      service.setOnRemoteStream(null);
      service.setOnRemoteScreen(null);
    };
  }, [service, handle, partner, incomingCallId]);

  // The service tells the other side's hang-up, decline or cancel at once, and says which it was; the
  // media connection would only notice a while later, and could not tell why.
  useStreamEvent('call_ended', true, (event) => service.endedElsewhere(event.callId, event.reason));
  useStreamEvent('call_answered', true, (event) => service.answeredElsewhere(event.callId));
  useStreamEvent('call_share', true, (event) => service.sharedElsewhere(event.callId, event.sharing));

  const toggleMute = useCallback(() => setMuted(service.toggleMute()), [service]);
  const toggleVideo = useCallback(() => setVideoOff(service.toggleVideo()), [service]);
  const shareSources = useCallback(() => service.shareSources(), [service]);
  const startSharing = useCallback((sourceId: string | null) => service.startSharing(sourceId), [service]);
  const stopSharing = useCallback(() => service.stopSharing(), [service]);
  const openViewer = useCallback(() => service.openViewer(), [service]);
  const end = useCallback(async () => {
    await service.hangup();
    onEnd();
  }, [service, onEnd]);

  return {
    callState,
    muted,
    videoOff,
    local,
    hasLocalVideo: local?.video === true,
    remoteView,
    hasRemoteVideo,
    callError,
    remoteScreen,
    shareSources,
    startSharing,
    stopSharing,
    openViewer,
    toggleMute,
    toggleVideo,
    end,
  };
}

function hangUpRunning(service: CallService): void {
  const info = service.getCallInfo();
  if (info && info.state !== 'ended') void service.hangup();
}
