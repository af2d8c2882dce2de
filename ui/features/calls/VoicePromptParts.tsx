// The voice-prompt pieces of the call screen: the transcription button, the push-to-prompt bar and the
// "Sent to" flash.
import type { CSSProperties } from 'react';

import { fonts } from '../../theme/fonts';
import type { Flash } from './useVoicePrompts';
import { FLASH_LENGTH, type PromptTarget } from './voicePrompt';

const small: CSSProperties = { fontSize: 9, padding: '3px 8px', borderRadius: 4, fontWeight: 600, cursor: 'pointer' };

function PulseDot({ size, color }: { size: number; color: string }) {
  return <span style={{ width: size, height: size, borderRadius: '50%', background: color, flexShrink: 0, animation: 'pulse 1s infinite' }} />;
}

export function TranscriptionButton({ running, starting, onStart, onStop }: { running: boolean; starting: boolean; onStart: () => void; onStop: () => void }) {
  if (running) {
    return (
      <button
        data-testid="call-transcribe"
        onClick={onStop}
        style={{ ...small, display: 'flex', alignItems: 'center', gap: 3, background: 'var(--stop-surface)', border: '1px solid var(--stop-border)', color: 'var(--danger)' }}
      >
        <PulseDot size={5} color="var(--danger)" />
        Stop
      </button>
    );
  }
  return (
    <button
      data-testid="call-transcribe"
      onClick={onStart}
      disabled={starting}
      style={{ ...small, background: 'var(--transcribe-surface)', border: '1px solid var(--transcribe-border)', color: 'var(--success)' }}
    >
      {starting ? '...' : 'Transcribe'}
    </button>
  );
}

interface BarProps {
  partner: string;
  target: PromptTarget | null;
  onPress: (target: PromptTarget) => void;
}

export function PushToPromptBar({ partner, target, onPress }: BarProps) {
  const look = (which: PromptTarget): CSSProperties => {
    const base: CSSProperties = {
      flex: 1,
      minWidth: 0,
      fontSize: 10,
      padding: '6px 8px',
      borderRadius: 6,
      fontWeight: 600,
      fontFamily: fonts.code,
      display: 'flex',
      alignItems: 'center',
      justifyContent: 'center',
      gap: 6,
      transition: 'all 0.15s',
      cursor: 'pointer',
    };
    if (target !== which) return { ...base, background: 'var(--surface-raised)', border: '1px solid var(--border-high)', color: 'var(--text-dim)' };
    return which === 'partner'
      ? { ...base, background: 'var(--session-tint)', border: '1px solid var(--accent)', color: 'var(--accent)' }
      : { ...base, background: 'var(--call-surface)', border: '1px solid var(--highlight)', color: 'var(--highlight)' };
  };
  return (
    <div style={{ flexShrink: 0, padding: '6px 12px', borderBottom: '1px solid var(--border)', display: 'flex', gap: 6 }}>
      <button data-testid="ptt-partner" onClick={() => onPress('partner')} style={look('partner')}>
        {target === 'partner' ? (
          <>
            <PulseDot size={6} color="var(--accent)" />
            Speaking to @{partner}...
          </>
        ) : (
          `→ @${partner}'s session`
        )}
      </button>
      <button data-testid="ptt-self" onClick={() => onPress('self')} style={look('self')}>
        {target === 'self' ? (
          <>
            <PulseDot size={6} color="var(--highlight)" />
            Speaking to mine...
          </>
        ) : (
          '→ My session'
        )}
      </button>
    </div>
  );
}

export function SentFlash({ flash, partner }: { flash: Flash; partner: string }) {
  const label = flash.target === 'partner' ? `@${partner}` : 'my session';
  return (
    <div
      data-testid="sent-flash"
      style={{
        flexShrink: 0,
        margin: '0 12px',
        padding: '5px 10px',
        background: 'var(--flash-surface)',
        border: '1px solid var(--flash-border)',
        borderRadius: 4,
        fontSize: 9,
        color: 'var(--success)',
        display: 'flex',
        gap: 6,
        minWidth: 0,
        animation: 'fadeIn 0.2s ease',
      }}
    >
      <span style={{ fontWeight: 600, flexShrink: 0 }}>Sent to {label}:</span>
      <span data-testid="sent-flash-text" style={{ color: 'var(--text-muted)', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
        {flash.text}
        {flash.text.length === FLASH_LENGTH ? '...' : ''}
      </span>
    </div>
  );
}
