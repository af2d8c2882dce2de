/** Where a call stands; "ended" is shown until the screen is left, the service itself forgets the call at once. */
export type CallState = 'ringing' | 'connecting' | 'connected' | 'ended';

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
}

export interface IncomingCall {
  callId: string;
  from: string;
}
