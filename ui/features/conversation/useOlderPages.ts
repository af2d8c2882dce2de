// A long conversation opens on its newest messages only, so the first frame costs what one screen of
// bubbles costs; older ones are drawn a page at a time as the reader scrolls up towards them, the view
// staying where the reader is. Without IntersectionObserver everything is drawn at once.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

export const FIRST_PAGE = 16;
export const OLDER_PAGE = 50;
const AHEAD_PX = 200;

export interface OlderPages {
  /** Index of the first message drawn. */
  from: number;
  /** Put at the top of the list while older messages are left out. */
  sentinel: RefObject<HTMLDivElement>;
}

export function useOlderPages(list: RefObject<HTMLDivElement | null>, count: number): OlderPages {
  const observable = typeof IntersectionObserver !== 'undefined';
  const [limit, setLimit] = useState(observable ? FIRST_PAGE : Number.POSITIVE_INFINITY);
  const sentinel = useRef<HTMLDivElement>(null);
  const from = Math.max(0, count - limit);

  // Drawing older messages above must not move what is on screen: keep the distance to the bottom.
  const fromBottom = useRef<number | null>(null);
  useLayoutEffect(() => {
    const element = list.current;
    if (element && fromBottom.current !== null) element.scrollTop = element.scrollHeight - fromBottom.current;
    fromBottom.current = null;
  }, [limit, list]);

  useEffect(() => {
    const target = sentinel.current;
    if (!observable || !target) return undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        const element = list.current;
        if (element) fromBottom.current = element.scrollHeight - element.scrollTop;
        setLimit((l) => l + OLDER_PAGE);
      },
      { root: list.current, rootMargin: `${AHEAD_PX}px 0px 0px 0px` },
    );
    observer.observe(target);
    return () => observer.disconnect();
  });

  return { from, sentinel };
}
