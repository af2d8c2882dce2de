// A paste of several lines of code becomes a fenced block in the draft, so that it arrives as code
// (monospace, coloured, copyable) instead of as lines of prose with their indentation lost.

/** From this many lines on, a paste that looks like code is fenced. */
export const CODE_PASTE_LINES = 3;

// Signs of code on a line: indentation, a line ending the way statements and blocks end, or the
// operators and words that rarely occur in prose.
const CODE_LINE = /^(\s{2,}|\t)|[;{}()[\]:,]\s*$|=>|==|!=|&&|\|\||::|->|^\s*(#include|import|from|def|fn|func|function|const|let|var|return|class|if|for|while|package|pub|struct|SELECT|\$ )\b/;

/** Whether `text` reads as code: enough lines, and most of them look like code. */
export function looksLikeCode(text: string): boolean {
  if (text.includes('```')) return false;
  const lines = text.replace(/\n+$/, '').split('\n');
  if (lines.length < CODE_PASTE_LINES) return false;
  const filled = lines.filter((l) => l.trim() !== '');
  const codeLike = filled.filter((l) => CODE_LINE.test(l)).length;
  return filled.length > 0 && codeLike * 2 >= filled.length;
}

export interface DraftEdit {
  text: string;
  /** Where the caret goes: right after what was pasted. */
  caret: number;
}

/**
 * The draft after pasting `pasted` over the selection [start, end): a code paste fenced on lines of
 * its own; null when the paste is not code (it is then left to the field).
 */
export function pasteIntoDraft(draft: string, start: number, end: number, pasted: string): DraftEdit | null {
  const code = pasted.replace(/\r\n?/g, '\n');
  if (!looksLikeCode(code)) return null;
  const before = draft.slice(0, start);
  const after = draft.slice(end);
  const lead = before === '' || before.endsWith('\n') ? '' : '\n';
  const block = `${lead}\`\`\`\n${code.replace(/\n+$/, '')}\n\`\`\`\n`;
  return { text: before + block + after, caret: before.length + block.length };
}
