// Our frame-based composition player: a composition draws one frame from the frame number;
// the player plays it in step with a video element.
export { FrameClock, type FrameUpdateDetail } from "./clock";
export {
  CompositionFrame,
  type VideoConfig,
  useCurrentFrame,
  useJumpedFrame,
  useRenderHolds,
  useVideoConfig,
} from "./context";
export { Fill } from "./Fill";
export { RenderHolds } from "./holds";
export { clamped_linear } from "./interpolate";
export { Player, type PlayerHandle, type PlayerProps } from "./Player";
export { SyncedVideo } from "./SyncedVideo";
