// The direct-message screen between the user and one other handle: who they are and what the two
// share, the history (from the local cache at once, then from the service), starters for a first
// message, optimistic sending with retry or delete of a failed message, the other side's typing, and
// whether the service can be reached at all.
import { useCallback, useMemo, useState } from 'react';

import { useServices } from '../../api/AppServices';
import { useStreamConnected } from '../../api/MessageStreamHooks';
import type { PresenceRecord } from '../../api/records';
import { openUrl } from '../../bridge/shell';
import { conversationStarters, peerStatus, sharedContext } from '../../presence/starters';
import { changeBlock } from '../settings/useBlocks';
import { Screen } from '../../theme/layout';
import { Composer } from './Composer';
import { ConversationHeader, SharedContextStrip } from './ConversationHeader';
import { MessageList } from './MessageList';
import { pageStorage } from './threadCache';
import { useConversation, type ConversationDeps } from './useConversation';
import { useFetchBackTo } from './useFetchBackTo';
import { useSearchKey } from './useSearchKey';

export interface ConversationProps {
  /** The signed-in user. */
  handle: string;
  /** The other party. */
  chatWith: string;
  /** The current presence list, for the header's mood and status line. */
  users: PresenceRecord[];
  onBack: () => void;
  /** A message to open the conversation at (a search hit): fetched back to if needed, then flashed. */
  focus?: string | null;
  /** Ctrl+F: search the messages. */
  onSearch?: () => void;
}

export function ConversationView({ handle, chatWith, users, onBack, focus = null, onSearch }: ConversationProps) {
  const { client, stream, bridge } = useServices();
  // Blocked: the conversation has nothing more to carry, so the roster comes back.
  const block = useCallback(async () => {
    const done = (await changeBlock(client, 'POST', chatWith)) !== null;
    if (done) onBack();
    return done;
  }, [client, chatWith, onBack]);
  const [deps] = useState<ConversationDeps>(() => ({ client, stream, storage: pageStorage() }));
  const conversation = useConversation(handle, chatWith, deps);
  const { messages, draft, sending, typing, changeDraft, send, retry, remove, loaded, unreadFrom, history } = conversation;
  useFetchBackTo(focus, loaded, messages, history);
  // Until the service's first read, whether anything is older than the cache is not known: nothing is fetched yet.
  const fetching = useMemo(() => ({ fetchOlder: history.loadOlder, complete: !loaded || history.complete }), [history.loadOlder, history.complete, loaded]);
  // The open stream is the app's line to the service: while it is down, nothing here is live.
  const connected = useStreamConnected();

  const peer = useMemo(() => users.find((u) => u.handle === chatWith) ?? null, [users, chatWith]);
  const me = useMemo(() => users.find((u) => u.handle === handle) ?? null, [users, handle]);
  const status = useMemo(() => peerStatus(peer), [peer]);
  const shared = useMemo(() => sharedContext(me, peer), [me, peer]);
  const empty = messages.length === 0;
  const starters = useMemo(() => (empty ? conversationStarters(me, peer) : []), [empty, me, peer]);
  const sendDraft = useCallback(() => send(), [send]);
  useSearchKey(onSearch);
  const openLink = useCallback((url: string) => void openUrl(bridge, url).catch(() => {}), [bridge]);

  return (
    <Screen data-testid="conversation" data-with={chatWith}>
      <ConversationHeader chatWith={chatWith} peer={peer} connected={connected} status={status.status} emoji={status.emoji} onBack={onBack} onBlock={block} />
      {shared && <SharedContextStrip summary={shared} />}
      <MessageList
        key={chatWith}
        handle={handle}
        chatWith={chatWith}
        messages={messages}
        starters={starters}
        typing={typing}
        unreadFrom={unreadFrom}
        focus={loaded ? focus : null}
        fetching={fetching}
        onStarter={send}
        onRetry={retry}
        onDelete={remove}
        onOpenLink={openLink}
      />
      {typing && (
        <div data-testid="typing-line" style={{ padding: '2px 12px 4px', fontSize: 11, color: 'var(--text-dim)', flexShrink: 0 }}>
          {`@${chatWith} is typing...`}
        </div>
      )}
      <Composer chatWith={chatWith} draft={draft} sending={sending} onDraft={changeDraft} onSend={sendDraft} />
    </Screen>
  );
}
