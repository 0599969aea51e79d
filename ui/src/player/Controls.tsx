import { type CSSProperties, type KeyboardEvent, type RefObject, useSyncExternalStore } from "react";
import { clock_parts } from "../captions/timing";
import type { FrameClock } from "./clock";

function time_text(frame: number, fps: number): string {
  const { hours, minutes, seconds } = clock_parts((frame / fps) * 1000);
  const ss = String(seconds).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${ss}` : `${minutes}:${ss}`;
}

// Drawn rather than typed, so no glyph depends on the system's fonts.
const ICONS = {
  play: "M8 5v14l11-7z",
  pause: "M6 5h4v14H6zM14 5h4v14h-4z",
  sound: "M4 9v6h4l5 4V5L8 9zM16 8.5a4.5 4.5 0 0 1 0 7M18.5 6a8 8 0 0 1 0 12",
  muted: "M4 9v6h4l5 4V5L8 9zM16 9l5 6M21 9l-5 6",
  fullscreen: "M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5",
};

function Icon(props: { path: string; filled?: boolean }) {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
      <path
        d={props.path}
        fill={props.filled ? "currentColor" : "none"}
        stroke="currentColor"
        strokeWidth={props.filled ? 0 : 2}
        strokeLinejoin="round"
        strokeLinecap="round"
      />
    </svg>
  );
}

// The frame a key moves the scrubber to: a second an arrow, ten a page, or an end; null for
// other keys, which keep their own meaning.
export function seek_key_target(key: string, frame: number, last: number, fps: number): number | null {
  if (key === "Home") return 0;
  if (key === "End") return last;
  let step;
  if (key === "ArrowRight" || key === "ArrowUp") step = fps;
  else if (key === "ArrowLeft" || key === "ArrowDown") step = -fps;
  else if (key === "PageUp") step = 10 * fps;
  else if (key === "PageDown") step = -10 * fps;
  else return null;
  return Math.min(last, Math.max(0, frame + step));
}

function fullscreen_available(): boolean {
  return typeof document !== "undefined" && document.fullscreenEnabled === true;
}

// Play and pause, a scrubber, the time, mute and (where the web view allows it) full screen.
export function Controls(props: {
  clock: FrameClock;
  fps: number;
  durationInFrames: number;
  box: RefObject<HTMLElement | null>;
}) {
  const { clock, fps, durationInFrames, box } = props;
  const frame = useSyncExternalStore(clock.subscribe, clock.getFrame);
  const playing = useSyncExternalStore(clock.subscribe, clock.isPlaying);
  const muted = useSyncExternalStore(clock.subscribe, clock.isMuted);
  const last = Math.max(0, durationInFrames - 1);

  const onSeekKey = (e: KeyboardEvent) => {
    const target = seek_key_target(e.key, Math.min(frame, last), last, fps);
    if (target === null) return;
    e.preventDefault();
    clock.seek(target);
  };

  const toggleFullscreen = () => {
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    else void box.current?.requestFullscreen().catch(() => {});
  };

  return (
    <div className={playing ? "qp-controls" : "qp-controls paused"} onClick={(e) => e.stopPropagation()}>
      <button
        type="button"
        className="qp-button"
        aria-label={playing ? "Pause" : "Play"}
        onClick={() => clock.toggle()}
      >
        <Icon path={playing ? ICONS.pause : ICONS.play} filled />
      </button>
      <input
        className="qp-scrubber"
        type="range"
        aria-label="Seek"
        min={0}
        max={last}
        step={1}
        value={Math.min(frame, last)}
        style={{ "--seek-fill": `${last > 0 ? (Math.min(frame, last) / last) * 100 : 0}%` } as CSSProperties}
        aria-valuetext={time_text(Math.min(frame, last), fps)}
        onKeyDown={onSeekKey}
        onChange={(e) => clock.seek(Number(e.target.value))}
      />
      <span className="qp-time">
        {time_text(frame, fps)} / {time_text(durationInFrames, fps)}
      </span>
      <button
        type="button"
        className="qp-button"
        aria-label={muted ? "Unmute" : "Mute"}
        onClick={() => clock.setMuted(!muted)}
      >
        <Icon path={muted ? ICONS.muted : ICONS.sound} />
      </button>
      {fullscreen_available() && (
        <button type="button" className="qp-button" aria-label="Full screen" onClick={toggleFullscreen}>
          <Icon path={ICONS.fullscreen} />
        </button>
      )}
    </div>
  );
}
