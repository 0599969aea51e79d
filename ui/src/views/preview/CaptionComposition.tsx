// One frame of the live preview: the video, the vignette and progress bar, and the current
// phrase's words, at the export size.

import { type CSSProperties, memo } from "react";
import { visible_phrase_index } from "../../captions/render";
import type { CaptionStyle } from "../../captions/style";
import type { CaptionPhrase } from "../../captions/timing";
import { vignette_css } from "../../captions/vignette";
import { Fill, SyncedVideo, clamped_linear, useCurrentFrame, useVideoConfig } from "../../player";
import { FontsGate } from "./FontsGate";
import { PhraseRow } from "./PhraseRow";

export interface CaptionCompositionProps {
  videoSrc: string;
  phrases: readonly CaptionPhrase[];
  style: CaptionStyle;
  muted: boolean;
}

const VIDEO: CSSProperties = { display: "block", width: "100%", height: "100%", objectFit: "cover" };
const VIGNETTE = vignette_css();

// The player draws it on every frame with the same inputs; only the parts that read the
// frame (the overlay and the caption layer) draw again.
export const CaptionComposition = memo(function CaptionComposition(props: CaptionCompositionProps) {
  const { videoSrc, phrases, style, muted } = props;
  return (
    <Fill style={{ background: "#000" }}>
      {videoSrc !== "" && (
        <Fill>
          <SyncedVideo src={videoSrc} muted={muted} style={VIDEO} />
        </Fill>
      )}
      <CaptionOverlay style={style} />
      <CaptionLayer phrases={phrases} style={style} />
    </Fill>
  );
});

export function CaptionOverlay(props: { style: CaptionStyle }) {
  const { style } = props;
  const frame = useCurrentFrame();
  const { durationInFrames } = useVideoConfig();
  const fraction = clamped_linear(frame, [0, Math.max(1, durationInFrames - 1)], [0, 1]);
  return (
    <>
      {style.showVignette && (
        <Fill className="caption-vignette" style={{ pointerEvents: "none", background: VIGNETTE }} />
      )}
      {style.showProgressBar && (
        <div
          className="caption-progress"
          style={{
            position: "absolute",
            left: 0,
            bottom: 0,
            width: "100%",
            height: 10,
            background: "rgba(255,255,255,0.14)",
          }}
        >
          <div
            className="caption-progress-fill"
            style={{
              height: "100%",
              width: `${fraction * 100}%`,
              background: style.accentColor,
              boxShadow: `0 0 18px ${style.accentColor}`,
            }}
          />
        </div>
      )}
    </>
  );
}

export function CaptionLayer(props: { phrases: readonly CaptionPhrase[]; style: CaptionStyle }) {
  const { phrases, style } = props;
  const frame = useCurrentFrame();
  const { height, fps } = useVideoConfig();
  // Every row outside its own time draws nothing, so only the one phrase shown now is made:
  // a long transcript costs a frame no more than a short one.
  const shown = visible_phrase_index(phrases, (frame / fps) * 1000);
  return (
    <Fill className="caption-layer" style={{ fontSize: `${(style.fontSizePx * height) / 1920}px` }}>
      <FontsGate>{shown >= 0 && <PhraseRow key={shown} phrase={phrases[shown]} style={style} />}</FontsGate>
    </Fill>
  );
}
