// A search's answer as the view lists it: hits grouped by conversation (the conversation of the best
// hit first, each group best hit first), and each snippet cut at the service's « » marks.
import type { MessageHit } from '../../api/types';

export interface HitGroup {
  with: string;
  hits: MessageHit[];
}

export function groupByConversation(hits: readonly MessageHit[]): HitGroup[] {
  const groups = new Map<string, MessageHit[]>();
  for (const hit of hits) {
    const group = groups.get(hit.with);
    if (group) group.push(hit);
    else groups.set(hit.with, [hit]);
  }
  return Array.from(groups, ([other, list]) => ({ with: other, hits: list }));
}

export interface SnippetPart {
  text: string;
  /** Words the search matched. */
  hit: boolean;
}

/** The snippet's text in runs, the runs between « and » marked as hits (an unclosed « runs to the end). */
export function snippetParts(snippet: string): SnippetPart[] {
  const parts: SnippetPart[] = [];
  let rest = snippet;
  while (rest !== '') {
    const open = rest.indexOf('«');
    if (open < 0) break;
    const close = rest.indexOf('»', open + 1);
    if (open > 0) parts.push({ text: rest.slice(0, open), hit: false });
    const end = close < 0 ? rest.length : close;
    if (end > open + 1) parts.push({ text: rest.slice(open + 1, end), hit: true });
    rest = close < 0 ? '' : rest.slice(close + 1);
  }
  if (rest !== '') parts.push({ text: rest, hit: false });
  return parts;
}
