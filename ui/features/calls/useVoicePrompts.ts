import { useCallback, useEffect, useRef, useState } from 'react';

import type { TranscriptionEvent } from '../../bridge/events';
import { clockTime } from './format';
import { appendSpeech, FLASH_LENGTH, sendInPieces, voicePromptMessage, type PromptTarget } from './voicePrompt';

export const MAX_SEGMENTS = 51;
export const FLASH_MS = 3_000;

export interface Flash {
  text: string;
  target: PromptTarget;
}

export interface VoicePromptDeps {
  handle: string;
  partner: string;
  /** The call is connected: leaving that state stops a running transcription. */
  connected: boolean;
  startTranscription(): Promise<unknown>;
  stopTranscription(): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): () => void;
  sendGuestMessage(to: string, message: string): Promise<boolean>;
  /** Adds a prompt to the screen's sent list. */
  recordSent(text: string): void;
}

export interface VoicePrompts {
  running: boolean;
  starting: boolean;
  transcriptionError: string | null;
  segments: TranscriptionEvent[];
  target: PromptTarget | null;
  lastSentAt: string | null;
  flash: Flash | null;
  start(): void;
  stop(): void;
  press(target: PromptTarget): void;
  /** Sends pasted notes; true when the first piece was accepted. */
  sendPaste(text: string, target: PromptTarget): Promise<boolean>;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Local transcription during a call and push-to-prompt: what is said while a target is chosen goes,
 * as one guest message, into the partner's session or the user's own.
 */
export function useVoicePrompts(deps: VoicePromptDeps): VoicePrompts {
  const [running, setRunning] = useState(false);
  const [starting, setStarting] = useState(false);
  const [transcriptionError, setTranscriptionError] = useState<string | null>(null);
  const [segments, setSegments] = useState<TranscriptionEvent[]>([]);
  const [target, setTarget] = useState<PromptTarget | null>(null);
  const [lastSentAt, setLastSentAt] = useState<string | null>(null);
  const [flash, setFlash] = useState<Flash | null>(null);

  // Event handlers and button presses read the capture as it is now, not as of the last render.
  const live = useRef({ running: false, target: null as PromptTarget | null, buffer: '' });
  const latest = useRef(deps);
  latest.current = deps;
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const closed = useRef(false);

  const setTargetNow = (next: PromptTarget | null) => {
    live.current.target = next;
    setTarget(next);
  };
  const setRunningNow = (next: boolean) => {
    live.current.running = next;
    setRunning(next);
  };

  const sendCapture = useCallback((to: PromptTarget) => {
    const prompt = live.current.buffer.trim();
    live.current.buffer = '';
    if (prompt === '') return;
    const { handle, partner, sendGuestMessage, recordSent } = latest.current;
    const message = voicePromptMessage(handle, prompt, to === 'self');
    void sendInPieces((piece) => sendGuestMessage(to === 'self' ? handle : partner, piece), message);
    recordSent(prompt);
    setLastSentAt(clockTime(new Date()));
    setFlash({ text: prompt.slice(0, FLASH_LENGTH), target: to });
    if (flashTimer.current) clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setFlash(null), FLASH_MS);
  }, []);

  /** Running went from set to clear: a capture in progress is sent. */
  const runningEnded = useCallback(() => {
    const wasRunning = live.current.running;
    setRunningNow(false);
    const to = live.current.target;
    if (wasRunning && to) {
      setTargetNow(null);
      sendCapture(to);
    }
  }, [sendCapture]);

  useEffect(() => {
    const { listen } = latest.current;
    const stops = [
      listen('transcription', (payload) => {
        const event = payload as Partial<TranscriptionEvent>;
        const segment: TranscriptionEvent = { text: String(event.text ?? ''), timestamp: String(event.timestamp ?? '') };
        setSegments((list) => [...list.slice(-(MAX_SEGMENTS - 1)), segment]);
        if (live.current.target) live.current.buffer = appendSpeech(live.current.buffer, segment.text);
      }),
      listen('transcription-status', (payload) => {
        if (payload === 'running') {
          setRunningNow(true);
          setStarting(false);
          // Started just as the call stopped being connected: nobody is listening any more.
          if (!latest.current.connected) latest.current.stopTranscription().catch(() => undefined);
        } else if (payload === 'stopped') {
          runningEnded();
        }
      }),
      listen('transcription-error', (payload) => {
        setTranscriptionError(String(payload));
        setStarting(false);
        runningEnded();
      }),
    ];
    return () => {
      stops.forEach((stop) => stop());
      if (flashTimer.current) clearTimeout(flashTimer.current);
    };
  }, [runningEnded]);

  const start = useCallback(() => {
    setTranscriptionError(null);
    setStarting(true);
    latest.current.startTranscription().then(
      () => {
        // The screen closed while the transcription was starting: nobody would ever stop it.
        if (closed.current) latest.current.stopTranscription().catch(() => undefined);
      },
      (error: unknown) => {
        setTranscriptionError(errorText(error));
        setStarting(false);
      },
    );
  }, []);

  const stop = useCallback(() => {
    const to = live.current.target;
    if (to) {
      setTargetNow(null);
      sendCapture(to);
    }
    latest.current.stopTranscription().catch((error: unknown) => setTranscriptionError(errorText(error)));
    setRunningNow(false);
  }, [sendCapture]);

  const press = useCallback(
    (pressed: PromptTarget) => {
      const current = live.current.target;
      if (current === pressed) {
        setTargetNow(null);
        sendCapture(pressed);
        return;
      }
      if (current) sendCapture(current);
      live.current.buffer = '';
      setTargetNow(pressed);
    },
    [sendCapture],
  );

  const sendPaste = useCallback(async (text: string, to: PromptTarget) => {
    const { handle, partner, sendGuestMessage, recordSent } = latest.current;
    const message = voicePromptMessage(handle, text, false);
    const accepted = await sendInPieces((piece) => sendGuestMessage(to === 'self' ? handle : partner, piece), message);
    if (accepted) recordSent(text);
    return accepted;
  }, []);

  // The microphone is not left being transcribed once the call stops being connected or the screen closes.
  const { connected } = deps;
  useEffect(() => {
    if (connected) return;
    if (live.current.running) stop();
    else live.current.target = null;
  }, [connected, stop]);
  useEffect(() => {
    closed.current = false;
    return () => {
      closed.current = true;
      if (live.current.running) latest.current.stopTranscription().catch(() => undefined);
    };
  }, []);

  return { running, starting, transcriptionError, segments, target, lastSentAt, flash, start, stop, press, sendPaste };
}
