// What a composition reads while it draws a frame: the frame number, the composition's size,
// rate and length, the clock its video follows, and the render holds.

import { type ReactNode, createContext, useContext, useMemo } from "react";
import type { FrameClock } from "./clock";
import { RenderHolds } from "./holds";

export interface VideoConfig {
  width: number;
  height: number;
  fps: number;
  durationInFrames: number;
}

// The frame changes on every tick; the rest only when the player's settings change, so the
// parts that read only the settings (the video, the fonts gate) are not drawn again each frame.
interface CompositionSettings {
  config: VideoConfig;
  clock: FrameClock | null;
  holds: RenderHolds;
  muted: boolean;
}

const FrameContext = createContext<number | null>(null);
const JumpedContext = createContext(0);
const SettingsContext = createContext<CompositionSettings | null>(null);

function outside(): never {
  throw new Error("a composition part was drawn outside a composition");
}

function useSettings(): CompositionSettings {
  return useContext(SettingsContext) ?? outside();
}

export function useCurrentFrame(): number {
  return useContext(FrameContext) ?? outside();
}

// The frame the player last jumped to (see FrameClock); 0 for a still frame, as if played
// from the start.
export function useJumpedFrame(): number {
  return useContext(JumpedContext);
}

export function useVideoConfig(): VideoConfig {
  return useSettings().config;
}

export function useRenderHolds(): RenderHolds {
  return useSettings().holds;
}

export function useFrameClock(): { clock: FrameClock | null; muted: boolean } {
  const { clock, muted } = useSettings();
  return { clock, muted };
}

// Draws its children as the frame `frame` of a composition. The player gives its clock; a
// still frame (a test, a benchmark) has none, and its video simply shows where it is.
export function CompositionFrame(props: {
  frame: number;
  jumpedFrame?: number;
  config: VideoConfig;
  clock?: FrameClock | null;
  holds?: RenderHolds;
  muted?: boolean;
  children: ReactNode;
}) {
  const { frame, jumpedFrame = 0, config, clock = null, muted = false, children } = props;
  const fallbackHolds = useMemo(() => new RenderHolds(), []);
  const holds = props.holds ?? fallbackHolds;
  const settings = useMemo(() => ({ config, clock, holds, muted }), [config, clock, holds, muted]);
  return (
    <SettingsContext.Provider value={settings}>
      <JumpedContext.Provider value={jumpedFrame}>
        <FrameContext.Provider value={frame}>{children}</FrameContext.Provider>
      </JumpedContext.Provider>
    </SettingsContext.Provider>
  );
}
