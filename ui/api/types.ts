// Answers of the service client that are not records of their own.
import type { ChatMessage } from './records';

export interface HandoffOutcome {
  success: boolean;
  [field: string]: unknown;
}

/** Deleting the account: done, or why not in words for the user. */
export type AccountDeletion = { deleted: true } | { deleted: false; reason: string };

export interface LogoutOutcome {
  /** The service ended the sign-in (or no longer accepted it); false when it could not be reached or failed. */
  revoked: boolean;
}

export interface LoginOutcome {
  success: boolean;
  error?: string;
  /**
   * The started sign-in's address (`success` false with it: no browser could be opened at it). A
   * browser that was launched may still never show it, so the address is offered by hand either way.
   */
  address?: string;
}

/** A sent message: the service's id for it (null when its answer left it out), or why it was not taken. */
export type MessagePost = { ok: true; id: string | null } | { ok: false; status: number; reason: string | null };

/** A message a search found: the message, the other side of its conversation, and its snippet (plain text, hits between « and »). */
export interface MessageHit {
  message: ChatMessage;
  with: string;
  snippet: string;
}

/** One search: its hits, best first, or `{ok: false}` when the service could not answer. */
export type MessageSearch = { ok: true; hits: MessageHit[] } | { ok: false };
