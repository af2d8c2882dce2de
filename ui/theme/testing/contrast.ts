// WCAG 2 contrast between two opaque sRGB colours, written as #rgb, #rrggbb or rgb(r, g, b).

export type Rgb = [number, number, number];

/** The channels of an opaque colour; anything else (alpha, a mix, a name) is refused with the colour. */
export function parseColor(color: string): Rgb {
  const text = color.trim();
  if (/^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(text)) {
    const hex = text.length === 4 ? text.replace(/[0-9a-f]/gi, (d) => d + d) : text;
    return [1, 3, 5].map((start) => parseInt(hex.slice(start, start + 2), 16)) as Rgb;
  }
  const rgb = /^rgb\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*\)$/i.exec(text);
  if (rgb && rgb.slice(1).every((c) => Number(c) <= 255)) return rgb.slice(1).map(Number) as Rgb;
  throw new Error(`not an opaque #rgb, #rrggbb or rgb() colour: ${color}`);
}

function channel(value: number): number {
  const share = value / 255;
  return share <= 0.03928 ? share / 12.92 : ((share + 0.055) / 1.055) ** 2.4;
}

export function relativeLuminance(color: string): number {
  const [r, g, b] = parseColor(color);
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

/** From 1 (no contrast) to 21 (black on white); the order of the two colours does not matter. */
export function contrastRatio(a: string, b: string): number {
  const first = relativeLuminance(a);
  const second = relativeLuminance(b);
  return (Math.max(first, second) + 0.05) / (Math.min(first, second) + 0.05);
}
