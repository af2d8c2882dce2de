import { useCallback, useRef, useState } from 'react';

import { useServices } from '../../api/AppServices';
import { useLiveSession } from '../../api/useLiveSession';
import { listen } from '../../bridge/events';
import { invoke } from '../../bridge/invoke';
import { AgentInputLine } from '../../theme/AgentInputLine';
import { Screen } from '../../theme/layout';
import type { CallService } from './CallService';
import { CallSessionArea } from './CallSessionArea';
import { ScreenShareBar } from './share/ScreenShareBar';
import { StatusBar } from './StatusBar';
import { TranscriptPanel } from './TranscriptPanel';
import { useCall } from './useCall';
import { useVoicePrompts } from './useVoicePrompts';
import { VideoStrip } from './VideoStrip';
import { SENT_PREVIEW } from './voicePrompt';
import { PushToPromptBar, SentFlash, TranscriptionButton } from './VoicePromptParts';

interface Props {
  handle: string;
  partner: string;
  onEnd: () => void;
  /** Present when answering: the incoming call's id. */
  incomingCallId?: string;
  /** The root's call service (tests hand in one over a fake engine). */
  service: CallService;
}

export interface SentPrompt {
  text: string;
  sentAt: number;
}

/** A call with one peer: the video, the controls, the peer's shared session and the voice prompts. */
export function CallView({ handle, partner, onEnd, incomingCallId, service }: Props) {
  const { client, bridge } = useServices();
  const call = useCall(service, handle, partner, incomingCallId, onEnd);
  const session = useLiveSession(partner);
  const [sent, setSent] = useState<SentPrompt[]>([]);
  const [typing, setTyping] = useState(false);
  const [panelOpen, setPanelOpen] = useState(false);
  const typingBusy = useRef(false);

  const state = call.callState?.state;
  const connected = state === 'connected';
  const placing = state === 'ringing' || state === 'connecting';
  const showVideo = connected && (call.hasLocalVideo || call.hasRemoteVideo);

  const recordSent = useCallback((text: string) => setSent((list) => [...list, { text: text.slice(0, SENT_PREVIEW), sentAt: Date.now() }]), []);

  const voice = useVoicePrompts({
    handle,
    partner,
    connected,
    startTranscription: () => invoke(bridge, 'start_transcription'),
    stopTranscription: () => invoke(bridge, 'stop_transcription'),
    listen: (event, callback) => listen(bridge, event, callback),
    sendGuestMessage: (to, message) => client.sendGuestMessage(to, message),
    recordSent,
  });

  const sendTyped = useCallback(
    async (input: string) => {
      const text = input.trim();
      if (text === '' || typingBusy.current) return false;
      typingBusy.current = true;
      setTyping(true);
      const ok = await client.sendGuestMessage(partner, text);
      if (ok) recordSent(text);
      typingBusy.current = false;
      setTyping(false);
      return ok;
    },
    [client, partner, recordSent],
  );

  const start = useCallback(() => {
    setPanelOpen(true);
    voice.start();
  }, [voice]);

  return (
    <Screen data-testid="call-view">
      <VideoStrip
        shown={showVideo}
        handle={handle}
        partner={partner}
        remoteView={call.remoteView}
        hasRemoteVideo={call.hasRemoteVideo}
        localView={call.local?.view ?? null}
        showLocalVideo={call.hasLocalVideo && !call.videoOff}
      />
      <StatusBar
        partner={partner}
        callState={call.callState}
        muted={call.muted}
        videoOff={call.videoOff}
        hasLocalVideo={call.hasLocalVideo}
        failed={call.callError !== null}
        onMute={call.toggleMute}
        onVideo={call.toggleVideo}
        onEnd={() => void call.end()}
        transcription={<TranscriptionButton running={voice.running} starting={voice.starting} onStart={start} onStop={voice.stop} />}
      />
      {call.callError && (
        <div
          data-testid="call-error"
          style={{
            flexShrink: 0,
            margin: '0 12px',
            padding: '6px 8px',
            background: 'var(--danger-surface)',
            border: '1px solid var(--danger-border)',
            borderRadius: 4,
            fontSize: 10,
            color: 'var(--danger)',
          }}
        >
          {call.callError}
        </div>
      )}
      <ScreenShareBar
        partner={partner}
        callState={call.callState}
        remoteScreen={call.remoteScreen}
        shareSources={call.shareSources}
        startSharing={call.startSharing}
        stopSharing={call.stopSharing}
        openViewer={call.openViewer}
      />
      {connected && voice.running && <PushToPromptBar partner={partner} target={voice.target} onPress={voice.press} />}
      {voice.flash && <SentFlash flash={voice.flash} partner={partner} />}
      <CallSessionArea handle={handle} partner={partner} session={session.state} replies={session.received} connected={connected} placing={placing} />
      {connected && (
        <AgentInputLine
          placeholder={`To @${partner}'s agent…`}
          testIdPrefix="call"
          sending={typing}
          accent="var(--success)"
          compact
          onSend={sendTyped}
        />
      )}
      {connected && (
        <TranscriptPanel
          partner={partner}
          open={panelOpen}
          onToggle={() => setPanelOpen((open) => !open)}
          running={voice.running}
          transcriptionError={voice.transcriptionError}
          segments={voice.segments}
          target={voice.target}
          sentCount={sent.length}
          lastSentAt={voice.lastSentAt}
          hasLocalVideo={call.hasLocalVideo}
          onPaste={voice.sendPaste}
        />
      )}
    </Screen>
  );
}
