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
    // What the clock held back until the video could take it (a seek before the metadata, a
    // play until a seek has landed) is applied at each of these.
    const sync = () => clock.attach(el);
    const events = ["loadedmetadata", "canplay", "seeked"] as const;
    events.forEach((e) => el.addEventListener(e, sync));
    return () => {
      events.forEach((e) => el.removeEventListener(e, sync));
      clock.detach(el);
    };
  }, [clock, props.src]);

  useEffect(() => {
    if (ref.current) ref.current.muted = muted;
  }, [muted]);

  // "metadata", not "auto": with "auto" the web view copies the whole video into a temporary
  // file while it plays, gigabytes for an hour, and the reading takes the processor from the page.
  return <video ref={ref} src={props.src} muted={muted} playsInline preload="metadata" style={props.style} />;
}
