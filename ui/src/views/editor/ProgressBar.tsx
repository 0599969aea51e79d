// The progress track with its fill, and the whole-number percentage every progress text shows.

export function percent(progress: number | null | undefined): number {
  return Math.round((progress ?? 0) * 100);
}

export function ProgressBar({ pct, maxWidth }: { pct: number; maxWidth?: number }) {
  return (
    <div className="progress-track" style={maxWidth ? { width: "100%", maxWidth } : undefined}>
      <div className="progress-fill" style={{ width: `${pct}%` }} />
    </div>
  );
}
