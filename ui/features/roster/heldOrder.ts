import { useRef } from 'react';

/**
 * The items in the order they were shown before (`shown`, by key), those that are new after them in
 * their own order; items that left are dropped. Rows then never jump under a pointer about to click.
 */
export function holdOrder<T>(shown: readonly string[], items: readonly T[], keyOf: (item: T) => string): T[] {
  const place = new Map(shown.map((key, index) => [key, index]));
  const known = items.filter((item) => place.has(keyOf(item)));
  known.sort((a, b) => place.get(keyOf(a))! - place.get(keyOf(b))!);
  return [...known, ...items.filter((item) => !place.has(keyOf(item)))];
}

/** `items` in their live order, or, while `holding`, in the order last shown (see holdOrder). */
export function useHeldOrder<T>(items: T[], keyOf: (item: T) => string, holding: boolean): T[] {
  const shown = useRef<string[]>([]);
  const result = holding ? holdOrder(shown.current, items, keyOf) : items;
  shown.current = result.map(keyOf);
  return result;
}
