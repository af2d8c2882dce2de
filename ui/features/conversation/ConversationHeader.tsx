// Who the conversation is with: back, their picture, mood emoji, name, an online dot and the line about
// what they are doing (or, while the service cannot be reached, that it cannot); under it, what the two
// have in common.
import { memo, useState } from 'react';

import type { PresenceRecord } from '../../api/records';
import { avatarUrl } from '../../theme/avatar';
import { BackButton, HeaderBar } from '../../theme/layout';
import { BlockMenu } from './BlockMenu';

interface HeaderProps {
  chatWith: string;
  peer: PresenceRecord | null;
  /** Whether the app's line to the service is open; without it presence says nothing current. */
  connected: boolean;
  status: string | null;
  emoji: string | null;
  onBack: () => void;
  /** Blocks the person; answers whether the service took it. */
  onBlock?: () => Promise<boolean>;
}

export const ConversationHeader = memo(function ConversationHeader({ chatWith, peer, connected, status, emoji, onBack, onBlock }: HeaderProps) {
  const [pictureFailed, setPictureFailed] = useState<string | null>(null);
  return (
    <HeaderBar data-testid="conversation-header">
      <BackButton onClick={onBack} />
      {pictureFailed !== chatWith && (
        <img
          data-testid="conversation-avatar"
          src={avatarUrl(chatWith, 48)}
          alt=""
          width={24}
          height={24}
          onError={() => setPictureFailed(chatWith)}
          style={{ width: 24, height: 24, borderRadius: '50%', flexShrink: 0, objectFit: 'cover' }}
        />
      )}
      <div style={{ display: 'flex', flexDirection: 'column', minWidth: 0, gap: 1 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 4, minWidth: 0 }}>
          {emoji && (
            <span data-testid="conversation-emoji" style={{ fontSize: 11 }}>
              {emoji}
            </span>
          )}
          <span
            data-testid="conversation-name"
            style={{ fontSize: 13, fontWeight: 600, color: 'var(--text-strong)', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}
          >
            {peer?.displayName || chatWith}
          </span>
          {connected && peer?.status === 'active' && (
            <span data-testid="conversation-online" style={{ width: 5, height: 5, borderRadius: '50%', background: 'var(--success)', flexShrink: 0 }} />
          )}
        </div>
        {!connected && (
          <div data-testid="conversation-offline" style={{ fontSize: 10, color: 'var(--warning)', whiteSpace: 'nowrap' }}>
            Can't reach /quarn · reconnecting…
          </div>
        )}
        {connected && status && (
          <div
            data-testid="conversation-status"
            style={{ fontSize: 10, color: 'var(--text-faint)', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}
          >
            {status}
          </div>
        )}
      </div>
      {onBlock && <BlockMenu chatWith={chatWith} onBlock={onBlock} />}
    </HeaderBar>
  );
});

export function SharedContextStrip({ summary }: { summary: string }) {
  return (
    <div
      data-testid="shared-context"
      style={{
        padding: '5px 12px',
        background: 'var(--surface-tint)',
        borderBottom: '1px solid var(--border-tint)',
        fontSize: 10,
        color: 'var(--accent)',
        flexShrink: 0,
        whiteSpace: 'nowrap',
        overflow: 'hidden',
        textOverflow: 'ellipsis',
      }}
    >
      <span style={{ opacity: 0.6, marginRight: 5 }}>🔗</span>
      {summary}
    </div>
  );
}
