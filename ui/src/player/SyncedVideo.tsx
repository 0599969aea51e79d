import { type CSSProperties, useEffect, useRef } from "react";
import { useFrameClock } from "./context";

// A video element that plays in step with the composition's clock. It carries no controls of
// its own: the player's controls drive the clock, which drives the video.
export function SyncedVideo(props: { src: string; muted?: boolean; style?: CSSProperties }) {
  const ref = useRef<HTMLVideoElement>(null);
  const { clock, muted: playerMuted } = useFrameClock();
  const muted = Boolean(props.muted) || playerMuted;

  useEffect(() => {
    const el = ref.current;
    if (!el || !clock) return;
    clock.attach(el);
    // The first sync may come before the metadata, when the video cannot be placed yet.
    const place = () => clock.attach(el);
    el.addEventListener("loadedmetadata", place);
    return () => {
      el.removeEventListener("loadedmetadata", place);
      clock.detach(el);
    };
  }, [clock, props.src]);

  useEffect(() => {
    if (ref.current) ref.current.muted = muted;
  }, [muted]);

  return <video ref={ref} src={props.src} muted={muted} playsInline preload="auto" style={props.style} />;
}
