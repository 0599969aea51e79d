// The progress track with its fill, and the whole-number percentage every progress text shows.

export function percent(progress: number | null | undefined): number {
  return Math.round((progress ?? 0) * 100);
}

// `still` draws each value at once, without the fill's transition: during an exact export
// every animated frame of the page takes processor time from the encoder.
export function ProgressBar({ pct, maxWidth, still }: { pct: number; maxWidth?: number; still?: boolean }) {
  return (
    <div className="progress-track" style={maxWidth ? { width: "100%", maxWidth } : undefined}>
      <div className={still ? "progress-fill still" : "progress-fill"} style={{ width: `${pct}%` }} />
    </div>
  );
}
