// One caption phrase as a row of words: shown only inside its own time, springing in at its
// start, each word coloured, weighted and popped by the caption engine's word state.

import type { CSSProperties } from "react";
import {
  PHRASE_ENTRANCE_FRAMES,
  PHRASE_ENTRANCE_SPRING,
  spring_progress,
  word_render_state,
} from "../../captions/animation";
import { EDGE_MARGIN, LINE_HEIGHT, row_align, row_anchor } from "../../captions/layout";
import { script_family, word_font_family } from "../../captions/script_faces";
import type { CaptionStyle } from "../../captions/style";
import { type CaptionPhrase, type Word, to_ms } from "../../captions/timing";
import { type TextDirection, phrase_word_order } from "../../captions/word_order";
import { useCurrentFrame, useJumpedFrame, useVideoConfig } from "../../player";

export interface Placement {
  position: CSSProperties;
  translate: string;
}

const percent = (fraction: number) => `${+(fraction * 100).toFixed(4)}%`;

export function phrase_placement(style: CaptionStyle): Placement {
  const { edge, fraction } = row_anchor(style);
  if (edge === "bottom") return { position: { bottom: percent(1 - fraction) }, translate: "" };
  return { position: { top: percent(fraction) }, translate: edge === "middle" ? "translateY(-50%)" : "" };
}

export function row_justify(style: CaptionStyle): "flex-start" | "flex-end" | "center" {
  const align = row_align(style);
  return align === "left" ? "flex-start" : align === "right" ? "flex-end" : "center";
}

export function PhraseRow(props: { phrase: CaptionPhrase; style: CaptionStyle }) {
  const { phrase, style } = props;
  const frame = useCurrentFrame();
  const jumped = useJumpedFrame();
  const { fps } = useVideoConfig();
  const now = (frame / fps) * 1000;
  if (!(phrase.startMs <= now && now < phrase.endMs)) return null;

  // A phrase already on screen at the frame the player jumped to (a seek, pressing a line)
  // shows whole; only one that comes on after it, as the video plays, springs in.
  const arrives = phrase.startMs > (jumped / fps) * 1000;
  const e = arrives
    ? spring_progress(frame - (phrase.startMs / 1000) * fps, fps, PHRASE_ENTRANCE_SPRING, PHRASE_ENTRANCE_FRAMES)
    : 1;
  const placement = phrase_placement(style);
  const { direction, visual } = phrase_word_order(phrase);
  const row: CSSProperties = {
    position: "absolute",
    left: 0,
    right: 0,
    ...placement.position,
    display: "flex",
    flexWrap: "nowrap",
    alignItems: "center",
    justifyContent: row_justify(style),
    // The words stand in their reading order from the left; the row's own direction stays
    // left to right so that its alignment keeps its meaning.
    direction: "ltr",
    gap: `${style.wordSpacingEm}em`,
    padding: `0 ${percent(EDGE_MARGIN)}`,
    boxSizing: "border-box",
    textAlign: style.position === "custom" ? style.align : "center",
    opacity: e,
    transform: `${placement.translate} scale(${0.94 + 0.06 * e})`.trim(),
  };
  return (
    <div className="caption-row" style={row}>
      {visual.map((i) => (
        <WordSpan
          key={i}
          word={phrase.words[i]}
          now={now}
          style={style}
          fps={fps}
          frame={frame}
          direction={direction}
        />
      ))}
    </div>
  );
}

export function WordSpan(props: {
  word: Word;
  now: number;
  style: CaptionStyle;
  fps: number;
  frame: number;
  direction?: TextDirection;
}) {
  const { word, now, style, fps, frame, direction = "ltr" } = props;
  const state = word_render_state(word, style, now, frame - (to_ms(word.start) / 1000) * fps);
  // Centred on the glyph edges, so the fill painted over it covers the inner half.
  const strokeEm = style.fontSizePx > 0 ? style.strokeWidth / style.fontSizePx : 0;
  const span: CSSProperties = {
    display: "inline-block",
    fontFamily: word_font_family(word.text, style.fontFamily),
    fontWeight: state.weight,
    color: state.colour,
    WebkitTextStroke: `${strokeEm}em ${style.strokeColor}`,
    paintOrder: "stroke fill",
    lineHeight: LINE_HEIGHT,
    // A word in a script face keeps its letters together, as in both exports.
    letterSpacing: script_family(word.text) ? 0 : `${style.letterSpacingEm}em`,
    direction,
    unicodeBidi: "isolate",
    transform: `scale(${state.scale})`,
    transformOrigin: "center bottom",
    textShadow: "0 4px 24px rgba(0,0,0,0.45)",
    transition: "none",
    whiteSpace: "nowrap",
  };
  return (
    <span className="caption-word" style={span}>
      {state.text}
    </span>
  );
}
