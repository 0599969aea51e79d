import { type RefObject, useSyncExternalStore } from "react";
import { clock_parts } from "../captions/timing";
import type { FrameClock } from "./clock";

function time_text(frame: number, fps: number): string {
  const { hours, minutes, seconds } = clock_parts((frame / fps) * 1000);
  const ss = String(seconds).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${ss}` : `${minutes}:${ss}`;
}

function fullscreen_available(): boolean {
  return typeof document !== "undefined" && document.fullscreenEnabled === true;
}

// Play and pause, a scrubber, the time, mute and (where the web view allows it) full screen.
export function Controls(props: { clock: FrameClock; fps: number; durationInFrames: number; box: RefObject<HTMLElement | null> }) {
  const { clock, fps, durationInFrames, box } = props;
  const frame = useSyncExternalStore(clock.subscribe, clock.getFrame);
  const playing = useSyncExternalStore(clock.subscribe, clock.isPlaying);
  const muted = useSyncExternalStore(clock.subscribe, clock.isMuted);
  const last = Math.max(0, durationInFrames - 1);

  const toggleFullscreen = () => {
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    else void box.current?.requestFullscreen().catch(() => {});
  };

  return (
    <div className="qp-controls" onClick={(e) => e.stopPropagation()}>
      <button type="button" className="qp-button" aria-label={playing ? "Pause" : "Play"} onClick={() => clock.toggle()}>
        {playing ? "❚❚" : "▶"}
      </button>
      <input
        className="qp-scrubber"
        type="range"
        aria-label="Seek"
        min={0}
        max={last}
        step={1}
        value={Math.min(frame, last)}
        onChange={(e) => clock.seek(Number(e.target.value))}
      />
      <span className="qp-time">
        {time_text(frame, fps)} / {time_text(durationInFrames, fps)}
      </span>
      <button type="button" className="qp-button" aria-label={muted ? "Unmute" : "Mute"} onClick={() => clock.setMuted(!muted)}>
        {muted ? "🔇" : "🔊"}
      </button>
      {fullscreen_available() && (
        <button type="button" className="qp-button" aria-label="Full screen" onClick={toggleFullscreen}>
          ⛶
        </button>
      )}
    </div>
  );
}
