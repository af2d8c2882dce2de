import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

export const RING_SOUND_KEY = 'kinlet_ring_sound';
const RING_EVERY_MS = 2_000;

function storedOn(): boolean {
  try {
    return localStorage.getItem(RING_SOUND_KEY) !== 'off';
  } catch {
    return true;
  }
}

/** Two short tones, as a phone rings; a page without Web Audio stays silent. */
function ringOnce(context: AudioContext): void {
  const start = context.currentTime;
  for (const [offset, frequency] of [
    [0, 440],
    [0.5, 480],
  ] as const) {
    const tone = context.createOscillator();
    const volume = context.createGain();
    tone.frequency.value = frequency;
    volume.gain.setValueAtTime(0.0001, start + offset);
    volume.gain.exponentialRampToValueAtTime(0.2, start + offset + 0.03);
    volume.gain.exponentialRampToValueAtTime(0.0001, start + offset + 0.4);
    tone.connect(volume).connect(context.destination);
    tone.start(start + offset);
    tone.stop(start + offset + 0.45);
  }
}

export interface RingSound {
  /** Whether calls ring aloud (read from storage when first asked: a start reads nothing it need not). */
  isOn(): boolean;
  toggle(): void;
}

/** Rings while `ringing`, unless the user turned the sound off (kept across starts). */
export function useRingSound(ringing: boolean): RingSound {
  const known = useRef<boolean | null>(null);
  const [on, setOn] = useState<boolean | null>(null);
  const isOn = useCallback(() => {
    if (known.current === null) known.current = storedOn();
    return known.current;
  }, []);
  const toggle = useCallback(() => {
    const next = !isOn();
    known.current = next;
    setOn(next);
    try {
      localStorage.setItem(RING_SOUND_KEY, next ? 'on' : 'off');
    } catch {
      // Without storage the choice holds for this run.
    }
  }, [isOn]);

  useEffect(() => {
    if (!ringing || !isOn() || typeof AudioContext === 'undefined') return undefined;
    let context: AudioContext | null = null;
    let timer: ReturnType<typeof setInterval> | null = null;
    let stopped = false;
    const ring = () => {
      try {
        if (context) ringOnce(context);
      } catch {
        // A sound that cannot play is no reason to miss the call: the banner and notification stay.
      }
    };
    // Opening the sound output can hold the page for a moment in some engines (WebKitGTK builds its
    // audio pipeline there): the banner is painted first, and the ringing starts after that frame.
    const startAfterPaint = requestAnimationFrame(() =>
      setTimeout(() => {
        if (stopped) return;
        try {
          context = new AudioContext();
        } catch {
          return;
        }
        ring();
        timer = setInterval(ring, RING_EVERY_MS);
      }, 0),
    );
    return () => {
      stopped = true;
      cancelAnimationFrame(startAfterPaint);
      if (timer) clearInterval(timer);
      void context?.close().catch(() => undefined);
    };
  }, [ringing, on, isOn]);

  return useMemo(() => ({ isOn, toggle }), [isOn, toggle, on]);
}
