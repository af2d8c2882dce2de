// What the benchmark pages share: waiting for the painted frame, and percentiles of their timings.

/** Resolves once the frame after the current one has been painted. */
export function afterPaint(): Promise<void> {
  // The rAF callback runs before the frame is painted; a message posted from it lands after the paint.
  return new Promise((resolve) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(0);
    }),
  );
}

export function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]!;
}
