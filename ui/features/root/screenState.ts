/** Which screen fills the window; every screen returns to "list" through a callback of the root. */
export type ScreenState =
  | { type: 'list' }
  | { type: 'dm'; chatWith: string; focus?: string }
  | { type: 'search' }
  | { type: 'settings' }
  | { type: 'watch'; roomId: string; handle: string }
  | { type: 'session'; targetHandle: string }
  | { type: 'call'; partner: string; incomingCallId?: string };

export const LIST_SCREEN: ScreenState = { type: 'list' };
