// Why a message was not sent, in words for the bubble, and whether sending it again can help: a
// refusal of the message itself (unknown person, too long, refused content) stays a refusal however
// often it is repeated, so only Delete is offered for it.

export interface SendFailure {
  /** Short and human: shown under the bubble after "Failed". */
  text: string;
  retryable: boolean;
}

/** The longest reason shown; the service's reasons are one short line. */
const REASON_LIMIT = 120;

/** Status 0 is no answer at all: the service could not be reached. */
export function isRetryable(status: number): boolean {
  if (status === 0 || status === 408 || status === 429) return true;
  // A sign-in that lapsed is renewed by signing in again, after which the same message goes through.
  if (status === 401) return true;
  return status < 400 || status >= 500;
}

function ownWords(status: number): string {
  if (status === 0) return "Can't reach /quarn";
  if (status === 401) return 'Your sign-in has expired';
  if (status === 408) return 'Took too long';
  if (status === 429) return 'Too many messages, wait a moment';
  if (status >= 500) return '/quarn had a problem';
  if (status >= 400) return 'Refused by /quarn';
  return 'Not sent';
}

function shortened(reason: string): string {
  const line = reason.replace(/\s+/g, ' ').trim();
  const cut = line.length > REASON_LIMIT ? `${line.slice(0, REASON_LIMIT - 1)}…` : line;
  return cut.charAt(0).toUpperCase() + cut.slice(1);
}

/** The failure of one attempt: the service's own reason where it gave one (not for a lapsed sign-in). */
export function sendFailure(status: number, reason: string | null): SendFailure {
  const given = reason !== null && reason.trim() !== '' && status !== 401;
  return { text: given ? shortened(reason) : ownWords(status), retryable: isRetryable(status) };
}

/** What a message still unsent when the app last closed says: it may be sent again. */
export const NOT_SENT: SendFailure = { text: 'Not sent', retryable: true };
