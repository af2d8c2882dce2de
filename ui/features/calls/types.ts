/** Where a call stands; "ended" is shown until the screen is left, the service itself forgets the call at once. */
export type CallState = 'ringing' | 'connecting' | 'connected' | 'ended';

/**
 * Why a call ended, as this side knows it: the other side's choice (as the service tells it), no
 * answer in time, the connection, or the user's own End.
 */
export type CallEnding =
  | 'declined'
  | 'no_answer'
  | 'cancelled'
  | 'they_hung_up'
  | 'you_cancelled'
  | 'you_hung_up'
  | 'connection_lost'
  | 'not_connected';

export interface CallInfo {
  callId: string;
  partner: string;
  state: CallState;
  direction: 'outgoing' | 'incoming';
  /** Milliseconds since the epoch when this side began the call. */
  startedAt: number;
  /** Whole seconds since `connectedAt`; 0 before connection. */
  duration: number;
  connectedAt?: number;
  /** Set with state "ended". */
  ending?: CallEnding;
  /** True while this side shares its screen. */
  sharing?: boolean;
  /** True while the other side shares its screen. */
  partnerSharing?: boolean;
  /** Why this side's share ended or could not start, until the next share. */
  shareNotice?: string;
}

export interface IncomingCall {
  callId: string;
  from: string;
}
