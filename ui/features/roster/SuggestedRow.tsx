// Someone the service suggests talking to.
import type { Suggestion } from '../../api/records';
import { Avatar } from '../../theme/Avatar';
import { ellipsis, pressable, StatusDot, useHover } from './parts';

export function SuggestedRow({ suggestion, stale = false, onOpen }: { suggestion: Suggestion; stale?: boolean; onOpen: (handle: string) => void }) {
  const [hovered, hover] = useHover();
  return (
    <div
      data-testid="suggested-row"
      onClick={() => onOpen(suggestion.handle)}
      {...pressable(() => onOpen(suggestion.handle))}
      {...hover}
      style={{
        padding: '8px 10px 8px 12px',
        borderRadius: 6,
        marginBottom: 3,
        background: hovered ? 'var(--surface-suggestion-hover)' : 'var(--surface-tint)',
        borderLeft: '2px solid var(--accent-faint)',
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        cursor: 'pointer',
      }}
    >
      <div style={{ position: 'relative', flexShrink: 0 }}>
        <Avatar handle={suggestion.handle} size={28} />
        {suggestion.online && <StatusDot size={8} color={stale ? 'var(--away)' : 'var(--success)'} ring="var(--surface-tint)" />}
      </div>
      <div style={{ minWidth: 0 }}>
        <div style={{ fontSize: 13, fontWeight: 500, color: 'var(--text-bright)', ...ellipsis }}>{suggestion.handle}</div>
        {suggestion.reasons.length > 0 && (
          <div style={{ fontSize: 10, color: 'var(--text-faint)', ...ellipsis }}>{suggestion.reasons.slice(0, 2).join(' · ')}</div>
        )}
      </div>
    </div>
  );
}
