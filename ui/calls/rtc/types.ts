// The peer-connection interface's types for pages outside the app's tree (see createCallPeer.ts here).
export type * from '../../features/calls/rtc/types';
