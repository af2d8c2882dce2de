import { useCallback, useEffect, useState, type ReactNode } from 'react';

import { usePresencePublishing } from '../../presence/usePresencePublishing';
import { Screen } from '../../theme/layout';
import { SetupBanner } from '../banners/SetupBanner';
import { UpdateBanner } from '../banners/UpdateBanner';
import { useBanners } from '../banners/useBanners';
import { CallView } from '../calls/CallView';
import { IncomingCallBanner } from '../calls/IncomingCallBanner';
import type { IncomingCall } from '../calls/types';
import { useCalls } from '../calls/useCalls';
import { ConversationView } from '../conversation/ConversationView';
import { AcceptedHandoffCard } from '../pairing/AcceptedHandoffCard';
import { GuestToast } from '../pairing/GuestToast';
import { HandoffPanel } from '../pairing/HandoffPanel';
import { PairRequestBanner } from '../pairing/PairRequestBanner';
import { usePairing } from '../pairing/usePairing';
import { RosterView } from '../roster/RosterView';
import { SearchView } from '../search/SearchView';
import { useRoster } from '../roster/useRoster';
import { LiveSessionView } from '../session/LiveSessionView';
import { SignInScreen } from '../signin/SignInScreen';
import { useAccount } from '../signin/useAccount';
import { WatchView } from '../watch/WatchView';
import { CompactStrip } from './CompactStrip';
import { markReady } from './readyMark';
import { LIST_SCREEN, type ScreenState } from './screenState';
import { Splash } from './Splash';
import { useCompactWindow } from './useCompactWindow';
import { SettingsView } from '../settings/SettingsView';
import { useDesktopNotices } from './useDesktopNotices';
import { useRingSound } from './useRingSound';

/**
 * The top of the interface: decides at start whether a signed-in handle is known, then shows the sign-in
 * screen or the main layout, and runs each feature's loops for the signed-in handle.
 */
export function AppRoot() {
  const [handle, setHandle] = useState<string | null>(null);
  const [screen, setScreen] = useState<ScreenState>(LIST_SCREEN);
  const backToList = useCallback(() => setScreen(LIST_SCREEN), []);
  const answerCall = useCallback((call: IncomingCall) => setScreen({ type: 'call', partner: call.from, incomingCallId: call.callId }), []);

  const banners = useBanners(handle);
  const account = useAccount(handle, setHandle, backToList);
  const { loading, stuckOn } = account.startup;
  useEffect(() => {
    if (!loading || stuckOn) markReady();
  }, [loading, stuckOn]);
  const strip = useCompactWindow();
  const roster = useRoster(handle);
  usePresencePublishing(handle);
  const pairing = usePairing(handle);
  const calls = useCalls(handle, screen.type, answerCall);
  const ringSound = useRingSound(calls.incomingCall !== null);
  useDesktopNotices({
    requests: pairing.requests,
    missed: calls.missedCalls,
    incomingCall: calls.incomingCall,
    onAnswer: calls.answer,
    guestToast: pairing.guestToast,
    handoffs: pairing.handoffs.pending,
  });

  const { stopSharing, leave: leavePairing } = pairing;
  const { signOut } = account;
  const signOutClicked = useCallback(() => {
    void (async () => {
      // The shared session and the pairing are ended while the client still knows who is signing out.
      await stopSharing();
      await leavePairing();
      await signOut();
    })();
  }, [stopSharing, leavePairing, signOut]);

  // Also reached from a notification click while the strip is shown: the conversation asked for is
  // not on the strip, so the window expands to show it.
  const { isCompact, leaveCompact } = strip;
  const missedCallsSeen = calls.seen;
  const openConversation = useCallback(
    (peer: string) => {
      if (isCompact()) leaveCompact();
      missedCallsSeen(peer);
      setScreen({ type: 'dm', chatWith: peer });
    },
    [isCompact, leaveCompact, missedCallsSeen],
  );
  const openWatch = useCallback((roomId: string, broadcaster: string) => setScreen({ type: 'watch', roomId, handle: broadcaster }), []);
  const openSession = useCallback((target: string) => setScreen({ type: 'session', targetHandle: target }), []);
  const openCall = useCallback((partner: string) => setScreen({ type: 'call', partner }), []);
  const openSearch = useCallback(() => setScreen({ type: 'search' }), []);
  const openSettings = useCallback(() => setScreen({ type: 'settings' }), []);
  const openHit = useCallback((peer: string, messageId: string) => setScreen({ type: 'dm', chatWith: peer, focus: messageId }), []);
  const clearIncoming = calls.clear;
  const endCall = useCallback(() => {
    clearIncoming();
    setScreen(LIST_SCREEN);
  }, [clearIncoming]);
  const { partner, dismissGuestToast } = pairing;
  const guestFrom = pairing.guestToast?.from ?? null;
  const guestToastClicked = useCallback(() => {
    dismissGuestToast();
    const target = guestFrom ?? partner;
    if (target) setScreen({ type: 'session', targetHandle: target });
  }, [dismissGuestToast, guestFrom, partner]);

  if (loading) {
    const stuck = stuckOn && {
      waitingOn: stuckOn,
      serviceHost: account.serviceHost,
      onRetry: account.startup.retry,
      onSignIn: account.startup.skipToSignIn,
    };
    return <Splash stuck={stuck} />;
  }

  if (!handle) {
    const { signIn } = account;
    return (
      <SignInScreen
        expired={account.expired}
        signedOutHereOnly={account.signedOutHereOnly}
        accountDeleted={account.deleted}
        signingIn={signIn.signingIn}
        signInTimedOut={signIn.signInTimedOut}
        unopenedAddress={signIn.unopenedAddress}
        address={signIn.address}
        onSignIn={signIn.startSignIn}
        onCancel={signIn.cancelSignIn}
        serviceHost={account.serviceHost}
      />
    );
  }

  if (strip.compact) {
    return (
      <CompactStrip
        handle={handle}
        users={roster.users}
        stale={roster.presenceError}
        onExpand={leaveCompact}
        onOpenConversation={openConversation}
        pairRequests={pairing.requests.map((r) => r.from)}
      />
    );
  }

  let shown: ReactNode;
  switch (screen.type) {
    case 'list':
      shown = (
        <RosterView
          {...roster}
          handle={handle}
          isLive={pairing.broadcast.isLive}
          viewers={pairing.broadcast.viewers}
          pairedWith={partner}
          onUserClick={openConversation}
          onSignOut={signOutClicked}
          onCompact={strip.enterCompact}
          onGoLive={pairing.broadcast.goLive}
          ringSound={ringSound}
          onStopLive={pairing.broadcast.stopLive}
          onUnpair={pairing.unpair}
          onPair={pairing.pair}
          pairRequests={pairing.requests}
          pairAsked={pairing.asked}
          onAcceptPair={pairing.accept}
          onDeclinePair={pairing.decline}
          onCancelPair={pairing.cancelAsk}
          missedCalls={calls.missedFrom}
          onWatch={openWatch}
          onSession={openSession}
          onCall={openCall}
          onSearch={openSearch}
          onSettings={openSettings}
        />
      );
      break;
    case 'dm':
      shown = <ConversationView handle={handle} chatWith={screen.chatWith} users={roster.users} onBack={backToList} focus={screen.focus} onSearch={openSearch} />;
      break;
    case 'search':
      shown = <SearchView onOpen={openHit} onBack={backToList} />;
      break;
    case 'settings':
      shown = <SettingsView handle={handle} onBack={backToList} onDeleteAccount={account.deleteAccount} />;
      break;
    case 'watch':
      shown = <WatchView handle={handle} roomId={screen.roomId} broadcasterHandle={screen.handle} onBack={backToList} />;
      break;
    case 'session':
      shown = <LiveSessionView handle={handle} targetHandle={screen.targetHandle} onBack={backToList} />;
      break;
    case 'call':
      shown = <CallView handle={handle} partner={screen.partner} incomingCallId={screen.incomingCallId} service={calls.service} onEnd={endCall} />;
      break;
  }

  const { setup, updateOffer } = banners;
  const { handoffs, guestToast, requests } = pairing;
  const newestRequest = partner === null && screen.type !== 'list' && screen.type !== 'call' ? requests[0] : undefined;
  return (
    <Screen data-testid="main-layout">
      <div style={{ flex: 1, minHeight: 0, overflow: 'hidden' }}>{shown}</div>
      {calls.incomingCall && screen.type !== 'call' && (
        <IncomingCallBanner call={calls.incomingCall} onAnswer={calls.answer} onDecline={() => void calls.decline()} />
      )}
      {newestRequest && (
        <PairRequestBanner request={newestRequest} more={requests.length - 1} onAccept={pairing.accept} onDecline={pairing.decline} />
      )}
      {handoffs.pending.length > 0 && screen.type === 'list' && (
        <HandoffPanel pending={handoffs.pending} onAccept={handoffs.accept} onSkip={handoffs.skip} />
      )}
      {handoffs.accepted && <AcceptedHandoffCard handoff={handoffs.accepted} onDismiss={handoffs.dismissAccepted} />}
      {guestToast && <GuestToast text={guestToast.text} onClick={guestToastClicked} />}
      {setup.mcpStatus && !setup.mcpBannerDismissed && screen.type === 'list' && (
        <SetupBanner
          status={setup.mcpStatus}
          onDismiss={setup.dismiss}
          onRetry={() => void setup.retry()}
          retrying={setup.retrying}
          retryError={setup.retryError}
          onInstallNode={banners.installNode}
        />
      )}
      {updateOffer?.available && <UpdateBanner version={updateOffer.version ?? ''} />}
    </Screen>
  );
}
