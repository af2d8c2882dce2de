import { useEffect, useRef, useState, type RefObject } from 'react';

export const ROW_PAGE = 60;
const AHEAD_PX = 600;

export interface RowBudget {
  /** Takes the rows of the next section that still fit in the budget. */
  take<T>(rows: T[]): T[];
  /** Whether any section was cut: then the list ends with the sentinel. */
  cut(): boolean;
  sentinel: RefObject<HTMLDivElement>;
}

/**
 * Draws a long roster a page of rows at a time: the first 60, and 60 more whenever the end of what is
 * drawn comes within 600 px of the visible area. A network of a thousand then costs what its first
 * screens cost on every presence update. Without IntersectionObserver everything is drawn.
 */
export function useRowBudget(scroller: RefObject<HTMLElement | null>): RowBudget {
  const observable = typeof IntersectionObserver !== 'undefined';
  const [limit, setLimit] = useState(observable ? ROW_PAGE : Number.POSITIVE_INFINITY);
  const sentinel = useRef<HTMLDivElement>(null);
  let remaining = limit;
  let wasCut = false;

  useEffect(() => {
    const target = sentinel.current;
    if (!observable || !target) return undefined;
    // A fresh observer reports at once, so a sentinel still in reach after a page draws another.
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setLimit((l) => l + ROW_PAGE);
      },
      { root: scroller.current, rootMargin: `${AHEAD_PX}px 0px` },
    );
    observer.observe(target);
    return () => observer.disconnect();
  });

  return {
    take<T>(rows: T[]): T[] {
      if (rows.length <= remaining) {
        remaining -= rows.length;
        return rows;
      }
      wasCut = true;
      const shown = rows.slice(0, Math.max(0, remaining));
      remaining = 0;
      return shown;
    },
    cut: () => wasCut,
    sentinel,
  };
}
