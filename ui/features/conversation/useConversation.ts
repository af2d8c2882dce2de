// The state of one open conversation: the cached history and the unsent messages first, then each read
// the message stream hands over; optimistic sending, with retry and delete for a message that failed;
// the typing notices in both directions.
import { useCallback, useEffect, useRef, useState } from 'react';

import type { MessageStream } from '../../api/MessageStream';
import type { ChatMessage, ThreadRead } from '../../api/records';
import type { ServiceClient } from '../../api/ServiceClient';
import { keepingEarlierPages, NEWEST_READ } from './history';
import { localMessage, reconcile } from './reconcile';
import { sendFailure } from './sendFailure';
import { newClientId, type ShownMessage } from './shownMessage';
import { readThreadCache, threadCacheKey, writeThreadCache } from './threadCache';
import { readUnsent, writeUnsent } from './unsentStore';
import { TYPING_SHOWN_MS, typingNoticeDue } from './typing';
import { useHistoryPages, type HistoryPages } from './useHistoryPages';

export interface ConversationDeps {
  client: Pick<ServiceClient, 'postMessage' | 'sendTypingIndicator' | 'getMessagesBefore'>;
  stream: Pick<MessageStream, 'init' | 'openDM' | 'goBackground' | 'setTypingCallback' | 'pollDM'>;
  storage: Storage | null;
}

export interface Conversation {
  messages: ShownMessage[];
  draft: string;
  sending: boolean;
  typing: boolean;
  changeDraft(text: string): void;
  /** Sends `starter` when given, else the trimmed draft. */
  send(starter?: string): void;
  /** Sends a failed message again, where sending again can help. */
  retry(id: string): void;
  /** Gives up a failed message. */
  remove(id: string): void;
  /** The first read from the service has arrived. */
  loaded: boolean;
  /** The first message that was unread when the conversation opened, if any. */
  unreadFrom: string | null;
  history: HistoryPages;
}

/** The first message from `other` the user had not read: where the "New messages" line goes. */
export function firstUnread(messages: readonly ChatMessage[], other: string): string | null {
  return messages.find((m) => m.from === other && m.status === 'sent')?.id ?? null;
}

function withStatus(messages: ShownMessage[], id: string, change: Partial<ShownMessage>): ShownMessage[] {
  return messages.map((m) => (m.id === id ? { ...m, ...change } : m));
}

/** What a conversation opens with: the cached history, then what the user wrote that is still unsent. */
function opening(storage: Storage | null, handle: string, chatWith: string): ShownMessage[] {
  return [...readThreadCache(storage, handle, chatWith), ...readUnsent(storage, handle, chatWith)];
}

export function useConversation(handle: string, chatWith: string, { client, stream, storage }: ConversationDeps): Conversation {
  const pair = threadCacheKey(handle, chatWith);
  // The history is read while rendering, so the first frame of the screen already shows it.
  const [shownPair, setShownPair] = useState(pair);
  const [messages, setMessages] = useState<ShownMessage[]>(() => opening(storage, handle, chatWith));
  const [draft, setDraft] = useState('');
  const [sending, setSending] = useState(false);
  const [typing, setTyping] = useState(false);
  // Taken from the first read of this opening: later reads find everything read already.
  const [opened, setOpened] = useState<{ pair: string; unreadFrom: string | null; whole: boolean } | null>(null);
  if (shownPair !== pair) {
    // Another conversation in the same screen: nothing of the previous one may remain.
    setShownPair(pair);
    setMessages(opening(storage, handle, chatWith));
    setDraft('');
    setTyping(false);
  }

  const openPair = useRef(pair);
  openPair.current = pair;
  const shown = useRef(messages);
  shown.current = messages;
  const sendingNow = useRef(false);
  const lastNotice = useRef(0);
  const history = useHistoryPages(client, chatWith, pair, shown, openPair, setMessages, opened?.pair === pair && opened.whole);

  // Every change to what the user wrote is kept at once: the app may close at any moment.
  useEffect(() => writeUnsent(storage, handle, chatWith, messages), [storage, handle, chatWith, messages]);

  useEffect(() => {
    let typingTimer: ReturnType<typeof setTimeout> | undefined;
    const thisPair = threadCacheKey(handle, chatWith);
    const fetched = (read: ThreadRead) => {
      // A failed read says nothing about the conversation: what is shown and cached stays. A read that
      // lands after the screen moved to another conversation belongs to none that is shown.
      if (!read.ok || openPair.current !== thisPair) return;
      setMessages((current) => keepingEarlierPages(current, read.messages, reconcile(current, read.messages)));
      const whole = read.messages.length < NEWEST_READ;
      setOpened((was) =>
        was?.pair === thisPair ? { ...was, whole: was.whole || whole } : { pair: thisPair, unreadFrom: firstUnread(read.messages, chatWith), whole },
      );
      writeThreadCache(storage, handle, chatWith, read.messages);
    };
    const someoneTyping = (who: string) => {
      if (who !== chatWith) return;
      setTyping(true);
      clearTimeout(typingTimer);
      typingTimer = setTimeout(() => setTyping(false), TYPING_SHOWN_MS);
    };
    lastNotice.current = 0;
    stream.init(handle);
    stream.openDM(chatWith, fetched);
    stream.setTypingCallback(someoneTyping);
    return () => {
      stream.goBackground();
      stream.setTypingCallback(null);
      clearTimeout(typingTimer);
    };
  }, [stream, storage, handle, chatWith]);

  const changeDraft = useCallback(
    (text: string) => {
      setDraft(text);
      const now = Date.now();
      if (!typingNoticeDue(lastNotice.current, now)) return;
      lastNotice.current = now;
      void client.sendTypingIndicator(chatWith);
    },
    [client, chatWith],
  );

  const deliver = useCallback(
    async (message: ShownMessage) => {
      const post = await client.postMessage(chatWith, message.content, message.clientId);
      const change: Partial<ShownMessage> = post.ok
        ? { serverId: post.id ?? undefined }
        : { status: 'failed', failure: sendFailure(post.status, post.reason) };
      shown.current = withStatus(shown.current, message.id, change);
      setMessages((current) => withStatus(current, message.id, change));
      // The service tells only the recipient about a new message: one read brings the sender's copy
      // (and puts it in the cache) without waiting for the other side's next event.
      if (post.ok) void stream.pollDM();
    },
    [client, stream, chatWith],
  );

  const draftNow = useRef(draft);
  draftNow.current = draft;

  const send = useCallback(
    (starter?: string) => {
      const text = starter ?? draftNow.current.trim();
      if (text === '' || sendingNow.current) return;
      sendingNow.current = true;
      setSending(true);
      setDraft('');
      const local: ShownMessage = { ...localMessage(handle, chatWith, text, new Date(), shown.current), clientId: newClientId() };
      shown.current = [...shown.current, local];
      setMessages((current) => [...current, local]);
      void deliver(local).finally(() => {
        sendingNow.current = false;
        setSending(false);
      });
    },
    [handle, chatWith, deliver],
  );

  const retry = useCallback(
    (id: string) => {
      const failed = shown.current.find((m) => m.id === id && m.status === 'failed');
      if (!failed || failed.failure?.retryable === false) return;
      // A new attempt is stamped now: the service's copy will carry this time, not the first attempt's,
      // and the copy must still be recognised as this message. It keeps its client id: should the
      // first attempt have reached the service after all, the two are one message.
      const change: Partial<ShownMessage> = { status: 'pending', timestamp: new Date().toISOString(), failure: undefined };
      shown.current = withStatus(shown.current, id, change);
      setMessages((current) => withStatus(current, id, change));
      void deliver({ ...failed, ...change });
    },
    [deliver],
  );

  const remove = useCallback((id: string) => {
    const gone = (m: ShownMessage) => m.id === id && m.status === 'failed';
    shown.current = shown.current.filter((m) => !gone(m));
    setMessages((current) => current.filter((m) => !gone(m)));
  }, []);

  const loaded = opened?.pair === pair;
  const unreadFrom = loaded ? opened.unreadFrom : null;
  return { messages, draft, sending, typing, changeDraft, send, retry, remove, loaded, unreadFrom, history };
}
