// The main screen: who is on the network, what they are doing, their sessions, recent conversations
// and suggestions. The root runs the roster's poll (useRoster) and hands the lists in; every action
// goes back to the root.
import { Fragment, useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { useServices } from '../../api/AppServices';
import type { PresenceRecord, SessionRecord, ThreadSummary } from '../../api/records';
import { Screen } from '../../theme/layout';
import { agentHandles, isSynthetic } from './handles';
import { useHeldOrder } from './heldOrder';
import type { AskedPair, PairRequest } from '../pairing/pairState';
import { PairAskedStrip } from './PairAskedStrip';
import { PairedCard } from './PairedCard';
import { PairRequestCard } from './PairRequestCard';
import { pressable, SectionHeading } from './parts';
import { RecentThreadRow } from './RecentThreadRow';
import { ReconnectingStrip, type ReconnectSchedule } from './Reconnecting';
import { RosterHeader } from './RosterHeader';
import { deriveRoster, filterRoster, firstMatch, RECENT_CUT, type EntryCache, type RosterEntry } from './rosterLists';
import { RosterRow } from './RosterRow';
import { EmptyState, NoMatch, UnreachableState } from './RosterStates';
import { SessionRow } from './SessionRow';
import { SuggestedRow } from './SuggestedRow';
import { useInvite } from './useInvite';
import { useRosterBanner } from './useRosterBanner';
import { useRowBudget } from './useRowBudget';
import { useSearchKeys } from './useSearchKeys';
import { useSuggestions } from './useSuggestions';

export interface RosterProps {
  handle: string;
  users: PresenceRecord[];
  sessions: SessionRecord[];
  threads: ThreadSummary[];
  presenceError: boolean;
  pairedWith: string | null;
  isLive: boolean;
  onUserClick: (handle: string) => void;
  onSignOut?: () => void;
  onCompact?: () => void;
  onGoLive?: () => void;
  onStopLive?: () => void;
  /** How many watch the user's broadcast. */
  viewers?: number;
  /** The sound an incoming call rings with, switched from the menu. */
  ringSound?: { isOn: () => boolean; toggle: () => void };
  onSearch?: () => void;
  onSettings?: () => void;
  onUnpair?: () => void;
  onWatch?: (roomId: string, handle: string) => void;
  onSession?: (handle: string) => void;
  onPair?: (handle: string) => void;
  onCall?: (handle: string) => void;
  /** Requests to pair with the user, newest first, and the user's own request. */
  pairRequests?: PairRequest[];
  pairAsked?: AskedPair | null;
  onAcceptPair?: (from: string) => void;
  onDeclinePair?: (from: string) => void;
  onCancelPair?: () => void;
  /** Callers whose calls went unanswered, until their conversation is opened. */
  missedCalls?: ReadonlySet<string>;
  /** The poll's schedule, shown with the "Reconnecting…" state while presence reads fail. */
  reconnect?: ReconnectSchedule;
}

export function RosterView(props: RosterProps) {
  const { handle, users, sessions, threads, presenceError, pairedWith, isLive, onUserClick } = props;
  const { onWatch, onSession, onPair, onCall, onUnpair } = props;
  const { pairRequests = NONE, pairAsked = null, onAcceptPair, onDeclinePair, onCancelPair, missedCalls = NO_ONE } = props;
  const { bridge, notifications } = useServices();
  const agents = useMemo(() => agentHandles(bridge.settings), [bridge]);

  const entryCache = useRef<EntryCache>(new Map());
  const lists = useMemo(
    () => deriveRoster({ handle, users, sessions, threads, pairedWith, agentHandles: agents, now: new Date(), cache: entryCache.current }),
    [handle, users, sessions, threads, pairedWith, agents],
  );
  const [searchText, setSearchText] = useState('');
  const filtered = useMemo(() => filterRoster(lists, searchText), [lists, searchText]);
  const [recentExpanded, setRecentExpanded] = useState(false);
  // While the pointer is over the list or a row has focus, rows keep their places; a new order
  // applies once the user has left.
  const [pointerIn, setPointerIn] = useState(false);
  const [focusIn, setFocusIn] = useState(false);
  const holding = pointerIn || focusIn;
  const entryKey = (entry: RosterEntry) => entry.user.handle;
  const onlineShown = useHeldOrder(filtered.onlineHumans, entryKey, holding);
  const awayShown = useHeldOrder(filtered.awayHumans, entryKey, holding);
  const field = useRef<HTMLInputElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const budget = useRowBudget(scroller);
  const clearSearch = useCallback(() => setSearchText(''), []);
  useSearchKeys(lists.searchable, field, searchText, clearSearch);

  const banner = useRosterBanner(handle, lists.visible, lists.conversations, lists.connections, lists.activeOthers);
  const suggestions = useSuggestions(handle, lists.rich);
  const invite = useInvite(handle);

  useEffect(() => notifications.registerClick(onUserClick), [notifications, onUserClick]);

  const now = useMemo(() => new Date(), [threads]);
  const searching = filtered.query !== '';
  const headed = filtered.sectionCount > 1;
  // One request at a time: while the user's own waits, no other Pair is offered.
  const pairPossible = pairedWith === null && (pairAsked === null || pairAsked.refusal !== null) ? onPair : undefined;
  const partnerShown = lists.partner !== null;

  const rosterRow = (entry: RosterEntry, plain: boolean) => (
    <Fragment key={`${entry.user.status}:${entry.user.handle}`}>
      <RosterRow
        entry={entry}
        handle={handle}
        showDetails={lists.rich}
        plain={plain}
        onOpen={onUserClick}
        onWatch={plain ? undefined : onWatch}
        onPair={plain ? undefined : pairPossible}
        stale={presenceError}
        missedCall={missedCalls.has(entry.user.handle)}
      />
      {!plain && lists.sessionsByOwner.has(entry.user.handle) && (
        <SessionRow session={lists.sessionsByOwner.get(entry.user.handle)!} onSession={onSession} />
      )}
    </Fragment>
  );

  const shownSuggestions =
    lists.rich && !searching
      ? suggestions.filter((s) => {
          const lower = s.handle.toLowerCase();
          return s.handle !== handle && !isSynthetic(s.handle) && !agents.has(lower) && !lists.others.some((u) => u.handle === s.handle);
        })
      : [];
  const recentShown = searching || recentExpanded ? filtered.recent : filtered.recent.slice(0, RECENT_CUT);

  let body;
  if (!lists.hasContent && presenceError) {
    body = <UnreachableState reconnect={props.reconnect} />;
  } else if (!lists.hasContent) {
    body = <EmptyState inviteAddress={invite.address} copied={invite.copied} onCopyInvite={invite.copy} onUserClick={onUserClick} />;
  } else {
    body = (
      <>
        {filtered.onlineHumans.length > 0 && (
          <section data-testid="section-online">
            {headed && <SectionHeading padding={partnerShown ? '8px 4px 4px' : '4px 4px 4px'}>{`Online · ${filtered.onlineHumans.length}`}</SectionHeading>}
            {budget.take(onlineShown).map((e) => rosterRow(e, false))}
          </section>
        )}
        {!searching && lists.orphanSessions.length > 0 && (
          <section data-testid="section-sessions">
            <SectionHeading color="var(--text-sessions-heading)" padding="8px 4px 4px">
              Sessions
            </SectionHeading>
            {budget.take(lists.orphanSessions).map((s) => (
              <SessionRow key={s.handle} session={s} onSession={onSession} />
            ))}
          </section>
        )}
        {filtered.awayHumans.length > 0 && (
          <section data-testid="section-away">
            {headed && <SectionHeading color="var(--text-hidden)">{`Away · ${filtered.awayHumans.length}`}</SectionHeading>}
            {budget.take(awayShown).map((e) => rosterRow(e, true))}
          </section>
        )}
        {filtered.agents.length > 0 && (
          <section data-testid="section-agents">
            <SectionHeading>{`Agents · ${filtered.agents.length}`}</SectionHeading>
            {budget.take(filtered.agents).map((e) => rosterRow(e, true))}
          </section>
        )}
        {filtered.recent.length > 0 && (
          <section data-testid="section-recent">
            {headed && <SectionHeading>{`Recent · ${filtered.recent.length}`}</SectionHeading>}
            {budget.take(recentShown).map((t) => (
              <RecentThreadRow key={t.with} thread={t} handle={handle} now={now} onOpen={onUserClick} />
            ))}
            {!searching && filtered.recent.length > RECENT_CUT && (
              <RecentToggle expanded={recentExpanded} count={filtered.recent.length} onToggle={() => setRecentExpanded((v) => !v)} />
            )}
          </section>
        )}
        {filtered.nothingMatches && <NoMatch query={searchText.trim()} />}
        {shownSuggestions.length > 0 && (
          <section data-testid="section-suggested">
            <SectionHeading padding="8px 4px 4px">Suggested</SectionHeading>
            {shownSuggestions.map((s) => (
              <SuggestedRow key={s.handle} suggestion={s} stale={presenceError} onOpen={onUserClick} />
            ))}
          </section>
        )}
        {!lists.rich && <InviteLine copied={invite.copied} onCopy={invite.copy} />}
      </>
    );
  }

  return (
    <Screen data-testid="roster">
      <RosterHeader
        handle={handle}
        anyoneOnline={lists.online.length > 0}
        stale={presenceError}
        isLive={isLive}
        viewers={props.viewers}
        unreadTotal={lists.unreadTotal}
        onCopyInvite={invite.copy}
        onSignOut={props.onSignOut}
        pairedWith={pairedWith}
        onCompact={props.onCompact}
        onGoLive={props.onGoLive}
        onStopLive={props.onStopLive}
        ringSound={props.ringSound}
        onSearch={props.onSearch}
        onSettings={props.onSettings}
      />
      {banner.text && (
        <div
          data-testid="roster-banner"
          role="status"
          aria-hidden={!banner.shown}
          onClick={banner.hide}
          style={{
            padding: banner.shown ? '6px 14px' : '0 14px',
            maxHeight: banner.shown ? 48 : 0,
            overflow: 'hidden',
            fontSize: 11,
            lineHeight: 1.4,
            color: 'var(--text-dim)',
            borderBottom: banner.shown ? '1px solid var(--border-faint)' : 'none',
            opacity: banner.shown ? 1 : 0,
            transition: 'opacity 0.5s',
            cursor: 'pointer',
            // A long connection wraps onto a second line rather than being cut mid-word.
            display: '-webkit-box',
            WebkitLineClamp: 2,
            WebkitBoxOrient: 'vertical',
            flexShrink: 0,
          }}
        >
          {banner.text}
        </div>
      )}
      {lists.searchable && (
        <div style={{ padding: '6px 10px', borderBottom: '1px solid var(--border-faint)', position: 'relative', flexShrink: 0 }}>
          <input
            ref={field}
            data-testid="roster-search"
            value={searchText}
            spellCheck={false}
            placeholder={`Search ${lists.others.length} builders…  ( / )`}
            onChange={(e) => setSearchText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                const target = firstMatch(filtered);
                if (target) onUserClick(target);
              } else if (e.key === 'Escape') {
                setSearchText('');
                e.currentTarget.blur();
              }
            }}
            style={{
              width: '100%',
              boxSizing: 'border-box',
              background: 'var(--surface-raised)',
              border: '1px solid var(--border-field)',
              borderRadius: 6,
              padding: '6px 26px 6px 10px',
              color: 'var(--text-title)',
              fontSize: 12,
              outline: 'none',
            }}
          />
          {searchText !== '' && (
            <span
              data-testid="search-clear"
              title="Clear"
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                setSearchText('');
                field.current?.focus();
              }}
              style={{ position: 'absolute', right: 18, top: '50%', transform: 'translateY(-50%)', fontSize: 12, color: 'var(--text-dim)', cursor: 'pointer' }}
            >
              ×
            </span>
          )}
        </div>
      )}
      {presenceError && lists.hasContent && props.reconnect && <ReconnectingStrip schedule={props.reconnect} />}
      <div
        ref={scroller}
        data-testid="roster-list"
        role="region"
        aria-label="Builders"
        onMouseEnter={() => setPointerIn(true)}
        onMouseLeave={() => setPointerIn(false)}
        onFocus={() => setFocusIn(true)}
        onBlur={(event) => setFocusIn(event.currentTarget.contains(event.relatedTarget as Node | null))}
        style={{ flex: 1, overflowY: 'auto', padding: '6px 8px' }}
      >
        {pairedWith === null &&
          onAcceptPair &&
          onDeclinePair &&
          pairRequests.map((r) => (
            <PairRequestCard
              key={r.from}
              request={r}
              displayName={users.find((u) => u.handle === r.from)?.displayName}
              onAccept={onAcceptPair}
              onDecline={onDeclinePair}
            />
          ))}
        {pairAsked && onCancelPair && <PairAskedStrip asked={pairAsked} onCancel={onCancelPair} />}
        {lists.partner && (
          <PairedCard
            missedCall={missedCalls.has(lists.partner.user.handle)}
            partner={lists.partner}
            session={lists.sessionsByOwner.get(lists.partner.user.handle)}
            handle={handle}
            onMessage={onUserClick}
            onSession={onSession}
            onCall={onCall}
            onWatch={onWatch}
            onUnpair={onUnpair}
            stale={presenceError}
            offline={!lists.partnerOnline}
          />
        )}
        {body}
        {budget.cut() && <div ref={budget.sentinel} data-testid="roster-more" style={{ height: 1 }} />}
      </div>
    </Screen>
  );
}

const NONE: PairRequest[] = [];
const NO_ONE: ReadonlySet<string> = new Set();

function RecentToggle({ expanded, count, onToggle }: { expanded: boolean; count: number; onToggle: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <div
      data-testid="recent-toggle"
      onClick={onToggle}
      {...pressable(onToggle)}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{ textAlign: 'center', fontSize: 10, color: hovered ? 'var(--accent)' : 'var(--text-control)', padding: '4px 0', cursor: 'pointer' }}
    >
      {expanded ? 'Show less' : `Show all ${count}`}
    </div>
  );
}

function InviteLine({ copied, onCopy }: { copied: boolean; onCopy: () => void }) {
  return (
    <div
      data-testid="invite-line"
      onClick={onCopy}
      {...pressable(onCopy)}
      style={{ textAlign: 'center', fontSize: 11, color: copied ? 'var(--success)' : 'var(--text-control)', padding: '12px 0', cursor: 'pointer', transition: 'color 0.2s' }}
    >
      {copied ? 'Copied!' : 'Invite someone to /quarn'}
    </div>
  );
}
