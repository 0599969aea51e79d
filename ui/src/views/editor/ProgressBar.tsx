// The progress track with its fill, and the whole-number percentage every progress text shows.

import type { Ref } from "react";

export function percent(progress: number | null | undefined): number {
  return Math.round((progress ?? 0) * 100);
}

// `still` draws each value at once, without the fill's transition: during an exact export
// every animated frame of the page takes processor time from the encoder. `focusRef` makes
// the bar a place the focus can be put, for a job that has no control of its own.
export function ProgressBar(props: {
  pct: number;
  label: string;
  maxWidth?: number;
  still?: boolean;
  focusRef?: Ref<HTMLDivElement>;
}) {
  const { pct, maxWidth, still } = props;
  return (
    <div
      ref={props.focusRef}
      className="progress-track"
      role="progressbar"
      aria-label={props.label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(pct)}
      tabIndex={props.focusRef ? -1 : undefined}
      style={maxWidth ? { width: "100%", maxWidth } : undefined}
    >
      <div className={still ? "progress-fill still" : "progress-fill"} style={{ width: `${pct}%` }} />
    </div>
  );
}
