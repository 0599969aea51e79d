// The progress track with its fill, and the whole-number percentage every progress text shows.

export function percent(progress: number | null | undefined): number {
  return Math.round((progress ?? 0) * 100);
}

// `still` draws each value at once, without the fill's transition: during an exact export
// every animated frame of the page takes processor time from the encoder. `heir` makes the
// bar a place the focus is handed to, for a job that has no control of its own. Without a
// label the bar is a picture only: a second bar of a task that already has one.
export function ProgressBar(props: {
  pct: number;
  label: string | null;
  maxWidth?: number;
  still?: boolean;
  heir?: boolean;
}) {
  const { pct, maxWidth, still } = props;
  return (
    <div
      className="progress-track"
      {...(props.label === null
        ? { "aria-hidden": true }
        : {
            role: "progressbar",
            "aria-label": props.label,
            "aria-valuemin": 0,
            "aria-valuemax": 100,
            "aria-valuenow": Math.round(pct),
          })}
      tabIndex={props.heir ? -1 : undefined}
      data-focus-heir={props.heir ? "" : undefined}
      style={maxWidth ? { width: "100%", maxWidth } : undefined}
    >
      <div className={still ? "progress-fill still" : "progress-fill"} style={{ width: `${pct}%` }} />
    </div>
  );
}
