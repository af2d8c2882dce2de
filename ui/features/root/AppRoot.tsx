import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';

import { openUrl } from '../../bridge/shell';
import { usePresencePublishing } from '../../presence/usePresencePublishing';
import { useServices } from '../../api/AppServices';
import type { PresenceRecord, SessionRecord, ThreadSummary } from '../../api/records';
import type { PresenceList } from '../../api/ServiceClient';
import { CompactStrip } from './CompactStrip';
import { ConversationView } from '../conversation/ConversationView';
import { RosterView } from '../roster/RosterView';
import { markReady } from './readyMark';
import { forgetHandle } from '../signin/rememberedHandle';
import { LIST_SCREEN, type ScreenState } from './screenState';
import { SetupBanner } from '../banners/SetupBanner';
import { SignInScreen } from '../signin/SignInScreen';
import { Splash } from './Splash';
import { UpdateBanner } from '../banners/UpdateBanner';
import { useMessageStream } from '../roster/useMessageStream';
import { AcceptedHandoffCard } from '../pairing/AcceptedHandoffCard';
import { GuestToast } from '../pairing/GuestToast';
import { HandoffPanel } from '../pairing/HandoffPanel';
import { useBroadcast } from '../pairing/useBroadcast';
import { useGuestToast } from '../pairing/useGuestToast';
import { useHandoffs } from '../pairing/useHandoffs';
import { usePairStatus } from '../pairing/usePairStatus';
import { useSessionSharing } from '../pairing/useSessionSharing';
import { LiveSessionView } from '../session/LiveSessionView';
import { WatchView } from '../watch/WatchView';
import { useRosterPoll } from '../roster/useRosterPoll';
import { useIncomingCall } from '../calls/useIncomingCall';
import { createCallService } from '../calls/createCallService';
import { CallView } from '../calls/CallView';
import { IncomingCallBanner } from '../calls/IncomingCallBanner';
import { useSetupStatus } from '../banners/useSetupStatus';
import { useSignIn } from '../signin/useSignIn';
import { useUpdateOffer } from '../banners/useUpdateOffer';
import { COMPACT_SIZE, EXPANDED_SIZE, expandedSizeToRestore, NARROWEST_LAYOUT, resizeWindow, type WindowSize } from './windowSize';
import { useSignInExpiry } from '../signin/useSignInExpiry';
import { useStartup } from '../signin/useStartup';

function hostOf(origin: string): string {
  try {
    return new URL(origin).hostname;
  } catch {
    return origin;
  }
}

/**
 * The top of the interface: decides at start whether a signed-in handle is known, then shows the sign-in
 * screen or the main layout, and owns every loop whose life is tied to the signed-in handle.
 */
export function AppRoot() {
  const { client, bridge } = useServices();
  const [calls] = useState(() => createCallService(client, bridge));

  const [handle, setHandle] = useState<string | null>(null);
  const [screen, setScreen] = useState<ScreenState>(LIST_SCREEN);
  const [users, setUsers] = useState<PresenceRecord[]>([]);
  const [sessions, setSessions] = useState<SessionRecord[]>([]);
  const [threads, setThreads] = useState<ThreadSummary[]>([]);
  const [presenceError, setPresenceError] = useState(false);
  const [compact, setCompact] = useState(false);

  const updateOffer = useUpdateOffer();
  const setup = useSetupStatus(handle);
  const signIn = useSignIn(setHandle);
  const startup = useStartup(setHandle);
  const loading = startup.loading;

  useEffect(() => {
    if (!loading || startup.stuckOn) markReady();
  }, [loading, startup.stuckOn]);

  // The strip is never shown at start: a window left strip-narrow by the last run opens expanded.
  useEffect(() => {
    if (window.innerWidth > 0 && window.innerWidth < NARROWEST_LAYOUT) resizeWindow(bridge, EXPANDED_SIZE.width, EXPANDED_SIZE.height);
  }, [bridge]);

  // A sign-in the service no longer knows ends here, back on the sign-in screen with the reason.
  const signInExpired = useSignInExpiry(handle, () => {
    forgetHandle();
    setHandle(null);
    setScreen(LIST_SCREEN);
  });

  const applyRoster = useCallback((presence: PresenceList, threadList: ThreadSummary[]) => {
    if (!presence.error) {
      setUsers(presence.users);
      setSessions(presence.sessions);
    }
    setPresenceError(presence.error === true);
    setThreads(threadList);
  }, []);

  const rosterPoll = useRosterPoll(handle, applyRoster);
  useMessageStream(handle, rosterPoll.pollNow);
  usePresencePublishing(handle);

  const pairing = usePairStatus(handle);
  const stopSharing = useSessionSharing(handle, pairing.status.paired);
  const [guestToast, dismissGuestToast] = useGuestToast(handle, pairing.status.paired);
  const handoffs = useHandoffs(handle);
  const broadcast = useBroadcast(handle);
  const incoming = useIncomingCall(calls, handle, screen.type, setScreen);

  const signOut = useCallback(async () => {
    // The shared session is taken down while the client still knows who is signing out.
    await stopSharing();
    await client.logout();
    forgetHandle();
    setHandle(null);
    setScreen(LIST_SCREEN);
  }, [client, stopSharing]);

  const compactRef = useRef(compact);
  compactRef.current = compact;
  // The size the user gave the window before the strip: expanding returns to it.
  const expandedSize = useRef<WindowSize | null>(null);

  const enterCompact = useCallback(() => {
    expandedSize.current = { width: window.innerWidth, height: window.innerHeight };
    setCompact(true);
    resizeWindow(bridge, COMPACT_SIZE.width, COMPACT_SIZE.height);
  }, [bridge]);

  const leaveCompact = useCallback(() => {
    setCompact(false);
    const size = expandedSizeToRestore(expandedSize.current);
    resizeWindow(bridge, size.width, size.height);
  }, [bridge]);

  // Also reached from a notification click while the strip is shown: the conversation asked for is
  // not on the strip, so the window expands to show it.
  const openConversation = useCallback(
    (peer: string) => {
      if (compactRef.current) leaveCompact();
      setScreen({ type: 'dm', chatWith: peer });
    },
    [leaveCompact],
  );
  const backToList = useCallback(() => setScreen(LIST_SCREEN), []);
  const openWatch = useCallback((roomId: string, broadcaster: string) => setScreen({ type: 'watch', roomId, handle: broadcaster }), []);
  const openSession = useCallback((target: string) => setScreen({ type: 'session', targetHandle: target }), []);
  const openCall = useCallback((partner: string) => setScreen({ type: 'call', partner }), []);
  const clearIncoming = incoming.clear;
  const endCall = useCallback(() => {
    clearIncoming();
    setScreen(LIST_SCREEN);
  }, [clearIncoming]);
  const signOutClicked = useCallback(() => void signOut(), [signOut]);
  const partner = pairing.partner;
  const guestToastClicked = useCallback(() => {
    dismissGuestToast();
    if (partner) setScreen({ type: 'session', targetHandle: partner });
  }, [dismissGuestToast, partner]);

  if (loading) {
    const stuck = startup.stuckOn && {
      waitingOn: startup.stuckOn,
      serviceHost: hostOf(client.origin),
      onRetry: startup.retry,
      onSignIn: startup.skipToSignIn,
    };
    return <Splash stuck={stuck} />;
  }

  if (!handle) {
    return (
      <SignInScreen
        expired={signInExpired}
        signingIn={signIn.signingIn}
        signInTimedOut={signIn.signInTimedOut}
        unopenedAddress={signIn.unopenedAddress}
        onSignIn={signIn.startSignIn}
        serviceHost={hostOf(client.origin)}
      />
    );
  }

  if (compact) {
    return (
      <CompactStrip
        handle={handle}
        users={users}
        stale={presenceError}
        onExpand={leaveCompact}
        onOpenConversation={openConversation}
      />
    );
  }

  let shown: ReactNode;
  switch (screen.type) {
    case 'list':
      shown = (
        <RosterView
          handle={handle}
          users={users}
          sessions={sessions}
          threads={threads}
          presenceError={presenceError}
          reconnect={rosterPoll}
          isLive={broadcast.isLive}
          pairedWith={partner}
          onUserClick={openConversation}
          onSignOut={signOutClicked}
          onCompact={enterCompact}
          onGoLive={broadcast.goLive}
          onStopLive={broadcast.stopLive}
          onUnpair={pairing.unpair}
          onPair={pairing.pair}
          onWatch={openWatch}
          onSession={openSession}
          onCall={openCall}
        />
      );
      break;
    case 'dm':
      shown = <ConversationView handle={handle} chatWith={screen.chatWith} users={users} onBack={backToList} />;
      break;
    case 'watch':
      shown = <WatchView handle={handle} roomId={screen.roomId} broadcasterHandle={screen.handle} onBack={backToList} />;
      break;
    case 'session':
      shown = <LiveSessionView handle={handle} targetHandle={screen.targetHandle} onBack={backToList} />;
      break;
    case 'call':
      shown = <CallView handle={handle} partner={screen.partner} incomingCallId={screen.incomingCallId} service={calls} onEnd={endCall} />;
      break;
  }

  return (
    <div data-testid="main-layout" style={{ height: '100%', display: 'flex', flexDirection: 'column', background: '#0a0a0a' }}>
      <div style={{ flex: 1, minHeight: 0, overflow: 'hidden' }}>{shown}</div>
      {incoming.incomingCall && screen.type !== 'call' && (
        <IncomingCallBanner call={incoming.incomingCall} onAnswer={incoming.answer} onDecline={() => void incoming.decline()} />
      )}
      {handoffs.pending.length > 0 && screen.type === 'list' && (
        <HandoffPanel pending={handoffs.pending} onAccept={handoffs.accept} onSkip={handoffs.skip} />
      )}
      {handoffs.accepted && <AcceptedHandoffCard handoff={handoffs.accepted} onDismiss={handoffs.dismissAccepted} />}
      {guestToast && <GuestToast text={guestToast} onClick={guestToastClicked} />}
      {setup.mcpStatus && !setup.mcpBannerDismissed && screen.type === 'list' && (
        <SetupBanner
          status={setup.mcpStatus}
          onDismiss={setup.dismiss}
          onRetry={() => void setup.retry()}
          retrying={setup.retrying}
          retryError={setup.retryError}
          onInstallNode={() => {
            openUrl(bridge, bridge.settings.nodeSite).catch(() => {});
          }}
        />
      )}
      {updateOffer?.available && <UpdateBanner version={updateOffer.version ?? ''} />}
    </div>
  );
}
