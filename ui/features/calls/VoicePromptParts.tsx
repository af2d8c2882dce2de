// The voice-prompt pieces of the call screen: the transcription button, the push-to-prompt bar and the
// "Sent to" flash.
import type { CSSProperties } from 'react';

import { colors, fonts } from '../../theme/colors';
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
        style={{ ...small, display: 'flex', alignItems: 'center', gap: 3, background: colors.stopBg, border: `1px solid ${colors.stopBorder}`, color: colors.red }}
      >
        <PulseDot size={5} color={colors.red} />
        Stop
      </button>
    );
  }
  return (
    <button
      data-testid="call-transcribe"
      onClick={onStart}
      disabled={starting}
      style={{ ...small, background: colors.transcribeBg, border: `1px solid ${colors.transcribeBorder}`, color: colors.green }}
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
    if (target !== which) return { ...base, background: colors.row, border: `1px solid ${colors.inputBorder}`, color: colors.textDim };
    return which === 'partner'
      ? { ...base, background: colors.promptPartnerBg, border: `1px solid ${colors.accent}`, color: colors.accent }
      : { ...base, background: colors.promptSelfBg, border: `1px solid ${colors.pink}`, color: colors.pink };
  };
  return (
    <div style={{ flexShrink: 0, padding: '6px 12px', borderBottom: `1px solid ${colors.divider}`, display: 'flex', gap: 6 }}>
      <button data-testid="ptt-partner" onClick={() => onPress('partner')} style={look('partner')}>
        {target === 'partner' ? (
          <>
            <PulseDot size={6} color={colors.accent} />
            Speaking to @{partner}...
          </>
        ) : (
          `→ @${partner}'s session`
        )}
      </button>
      <button data-testid="ptt-self" onClick={() => onPress('self')} style={look('self')}>
        {target === 'self' ? (
          <>
            <PulseDot size={6} color={colors.pink} />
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
        background: colors.flashBg,
        border: `1px solid ${colors.flashBorder}`,
        borderRadius: 4,
        fontSize: 9,
        color: colors.green,
        display: 'flex',
        gap: 6,
        minWidth: 0,
        animation: 'fadeIn 0.2s ease',
      }}
    >
      <span style={{ fontWeight: 600, flexShrink: 0 }}>Sent to {label}:</span>
      <span data-testid="sent-flash-text" style={{ color: colors.textMuted, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
        {flash.text}
        {flash.text.length === FLASH_LENGTH ? '...' : ''}
      </span>
    </div>
  );
}
