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

interface CompositionContext {
  frame: number;
  config: VideoConfig;
  clock: FrameClock | null;
  holds: RenderHolds;
  muted: boolean;
}

const Context = createContext<CompositionContext | null>(null);

function useComposition(): CompositionContext {
  const value = useContext(Context);
  if (!value) throw new Error("a composition part was drawn outside a composition");
  return value;
}

export function useCurrentFrame(): number {
  return useComposition().frame;
}

export function useVideoConfig(): VideoConfig {
  return useComposition().config;
}

export function useRenderHolds(): RenderHolds {
  return useComposition().holds;
}

export function useFrameClock(): { clock: FrameClock | null; muted: boolean } {
  const { clock, muted } = useComposition();
  return { clock, muted };
}

// Draws its children as the frame `frame` of a composition. The player gives its clock; a
// still frame (a test, a benchmark) has none, and its video simply shows where it is.
export function CompositionFrame(props: {
  frame: number;
  config: VideoConfig;
  clock?: FrameClock | null;
  holds?: RenderHolds;
  muted?: boolean;
  children: ReactNode;
}) {
  const { frame, config, clock = null, muted = false, children } = props;
  const fallbackHolds = useMemo(() => new RenderHolds(), []);
  const holds = props.holds ?? fallbackHolds;
  const value = useMemo(() => ({ frame, config, clock, holds, muted }), [frame, config, clock, holds, muted]);
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
