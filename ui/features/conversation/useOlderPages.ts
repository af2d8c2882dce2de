// A long conversation opens on its newest messages only, so the first frame costs what one screen of
// bubbles costs; older ones are drawn a page at a time as the reader scrolls up towards them, and once
// all that is loaded is drawn, the page before it is fetched from the service. The view stays where
// the reader is. Without IntersectionObserver everything loaded is drawn at once.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

export const FIRST_PAGE = 16;
export const OLDER_PAGE = 50;
const AHEAD_PX = 200;

export interface OlderPages {
  /** Index of the first message drawn. */
  from: number;
  /** Put at the top of the list while older messages are left out or may be fetched. */
  sentinel: RefObject<HTMLDivElement>;
  /** Whether the sentinel is wanted: messages left out, or more to fetch. */
  more: boolean;
  /** Draws everything from message `index` on. */
  reveal(index: number): void;
}

export interface Fetching {
  /** Fetches the page before the loaded ones; answers how many messages it added. */
  fetchOlder(): Promise<number>;
  /** Nothing older is left to fetch. */
  complete: boolean;
}

export function useOlderPages(list: RefObject<HTMLDivElement | null>, count: number, fetching: Fetching): OlderPages {
  const observable = typeof IntersectionObserver !== 'undefined';
  const [limit, setLimit] = useState(observable ? FIRST_PAGE : Number.POSITIVE_INFINITY);
  const sentinel = useRef<HTMLDivElement>(null);
  const from = Math.max(0, count - limit);
  const fromNow = useRef(from);
  fromNow.current = from;

  // Drawing older messages above must not move what is on screen: keep the distance to the bottom.
  const fromBottom = useRef<number | null>(null);
  const keepPlace = useCallback(() => {
    const element = list.current;
    if (element) fromBottom.current = element.scrollHeight - element.scrollTop;
  }, [list]);
  useLayoutEffect(() => {
    const element = list.current;
    if (element && fromBottom.current !== null) element.scrollTop = element.scrollHeight - fromBottom.current;
    fromBottom.current = null;
  }, [limit, list]);

  const { fetchOlder, complete } = fetching;
  useEffect(() => {
    const target = sentinel.current;
    if (!observable || !target) return undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        if (fromNow.current > 0) {
          keepPlace();
          setLimit((l) => l + OLDER_PAGE);
          return;
        }
        void fetchOlder().then((added) => {
          if (added <= 0) return;
          keepPlace();
          setLimit((l) => l + added);
        });
      },
      { root: list.current, rootMargin: `${AHEAD_PX}px 0px 0px 0px` },
    );
    observer.observe(target);
    return () => observer.disconnect();
  });

  const reveal = useCallback(
    (index: number) => {
      if (index < fromNow.current) setLimit(count - index);
    },
    [count],
  );

  return { from, sentinel, more: from > 0 || (observable && !complete), reveal };
}
