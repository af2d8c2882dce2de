// The texts a voice prompt travels as: a header naming the speaker, then the prompt, cut into pieces
// the guest-message route takes.

export type PromptTarget = 'partner' | 'self';

export const FIRST_PIECE = 2_000;
export const LATER_PIECE = 1_900;
export const CONTINUED = '[continued...]';
export const FLASH_LENGTH = 80;
export const SENT_PREVIEW = 100;

/** Header, an empty line, then the prompt. Only a spoken prompt to the user's own session says "(self)". */
export function voicePromptMessage(handle: string, prompt: string, selfSpoken: boolean): string {
  const header = selfSpoken ? `[Voice prompt from @${handle} (self)]` : `[Voice prompt from @${handle}]`;
  return `${header}\n\n${prompt}`;
}

/** The first 2,000 characters, then 1,900 at a time, each later piece marked as a continuation. */
export function messagePieces(message: string): string[] {
  const pieces = [message.slice(0, FIRST_PIECE)];
  for (let at = FIRST_PIECE; at < message.length; at += LATER_PIECE) {
    pieces.push(`${CONTINUED}\n${message.slice(at, at + LATER_PIECE)}`);
  }
  return pieces;
}

/** Sends the pieces one after the other; answers whether the first one was accepted. */
export async function sendInPieces(send: (text: string) => Promise<boolean>, message: string): Promise<boolean> {
  let first: boolean | null = null;
  for (const piece of messagePieces(message)) {
    const accepted = await send(piece);
    if (first === null) first = accepted;
  }
  return first === true;
}

/** Appends a recognised segment to the capture, one blank between them. */
export function appendSpeech(buffer: string, text: string): string {
  return buffer === '' ? text : `${buffer} ${text}`;
}
