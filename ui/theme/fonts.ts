export const fonts = {
  mono: 'ui-monospace, SFMono-Regular, Menlo, "DejaVu Sans Mono", monospace',
  /** Agent output and shared sessions. */
  code: '"JetBrains Mono", "SF Mono", Monaco, Consolas, monospace',
} as const;
