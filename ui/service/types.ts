// Pairing, live-session, guest-message and handoff answers are handed to their screens as the service
// sends them; only the fields the client itself names are typed here.

export interface PairStatus {
  paired: boolean;
  partner?: string | null;
  [field: string]: unknown;
}

export interface LiveSessionState {
  sharing: boolean;
  [field: string]: unknown;
}

export type GuestMessage = Record<string, unknown>;
export type PendingHandoff = Record<string, unknown>;

export interface HandoffOutcome {
  success: boolean;
  [field: string]: unknown;
}

export interface LoginOutcome {
  success: boolean;
  error?: string;
}
