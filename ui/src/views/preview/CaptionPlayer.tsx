// The editor's live preview: the caption composition played over the video at 30 frames a
// second, looping, with the player's controls. The editor seeks and follows it by its handle.

import { forwardRef, useMemo } from "react";
import { CAPTION_FPS } from "../../captions/animation";
import type { CaptionStyle } from "../../captions/style";
import { type CaptionPhrase, composition_frames } from "../../captions/timing";
import { Player, type PlayerHandle } from "../../player";
import { CaptionComposition } from "./CaptionComposition";

export { CAPTION_FPS };
export type { PlayerHandle };

export interface CaptionPlayerProps {
  videoSrc: string;
  phrases: readonly CaptionPhrase[];
  style: CaptionStyle;
  videoDurationSec?: number | null;
  width?: number;
  height?: number;
}

const BOX = { width: "100%", height: "100%", overflow: "hidden" } as const;

export const CaptionPlayer = forwardRef<PlayerHandle, CaptionPlayerProps>(function CaptionPlayer(props, ref) {
  const { videoSrc, phrases, style, videoDurationSec, width = 1080, height = 1920 } = props;
  // Recomputed only from their own inputs, so other changes of the editor never reload the player.
  const inputProps = useMemo(() => ({ videoSrc, phrases, style, muted: false }), [videoSrc, phrases, style]);
  const durationInFrames = useMemo(
    () => composition_frames(phrases, CAPTION_FPS, videoDurationSec),
    [phrases, videoDurationSec],
  );
  return (
    <Player
      ref={ref}
      component={CaptionComposition}
      inputProps={inputProps}
      durationInFrames={durationInFrames}
      fps={CAPTION_FPS}
      compositionWidth={width}
      compositionHeight={height}
      controls
      loop
      style={BOX}
    />
  );
});
