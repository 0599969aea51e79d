// The export size, and the drawing of one caption frame: vignette, progress bar and the
// phrase shown at a moment.

import { type WordRenderState, word_render_state } from "./animation";
import { DESIGN_HEIGHT, TYPICAL_LINE_METRICS, baseline_y, line_start_x, row_align } from "./layout";
import { script_family, word_font_family } from "./script_faces";
import type { CaptionStyle } from "./style";
import type { CaptionPhrase } from "./timing";
import { VIGNETTE } from "./vignette";
import { type TextDirection, phrase_word_order } from "./word_order";

const MAX_SIDE = 1920;
const FALLBACK_SIZE = { width: 1080, height: 1920 };
const PROGRESS_BAR_PX = 10;
const SHADOW_BLUR = 24;
const SHADOW_OFFSET_Y = 4;
// How far past the outline its shadow can reach: the blur twice over, and the offset.
export const STROKE_SHADOW_REACH = 2 * SHADOW_BLUR + SHADOW_OFFSET_Y;

export interface ExportSize {
  width: number;
  height: number;
}

export function even_dimension(x: number): number {
  const r = Math.round(x);
  return Math.max(2, r % 2 === 0 ? r : r - 1);
}

export function export_size(width?: number | null, height?: number | null): ExportSize {
  if (!width || !height || Number.isNaN(width) || Number.isNaN(height)) return { ...FALLBACK_SIZE };
  const s = Math.min(1, MAX_SIDE / Math.max(width, height));
  return { width: even_dimension(width * s), height: even_dimension(height * s) };
}

// The part of a 2D canvas context the renderer uses (a real one, or a recording one in tests).
export interface CaptionContext {
  font: string;
  fillStyle: unknown;
  strokeStyle: unknown;
  lineWidth: number;
  lineJoin: CanvasLineJoin;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
  letterSpacing: string;
  direction?: CanvasDirection;
  shadowColor: string;
  shadowBlur: number;
  shadowOffsetX: number;
  shadowOffsetY: number;
  save(): void;
  restore(): void;
  translate(x: number, y: number): void;
  scale(x: number, y: number): void;
  fillRect(x: number, y: number, w: number, h: number): void;
  fillText(text: string, x: number, y: number): void;
  strokeText(text: string, x: number, y: number): void;
  measureText(text: string): {
    width: number;
    actualBoundingBoxAscent?: number;
    actualBoundingBoxDescent?: number;
    actualBoundingBoxLeft?: number;
    actualBoundingBoxRight?: number;
    fontBoundingBoxAscent?: number;
    fontBoundingBoxDescent?: number;
  };
  createRadialGradient(
    x0: number,
    y0: number,
    r0: number,
    x1: number,
    y1: number,
    r1: number,
  ): {
    addColorStop(offset: number, color: string): void;
  };
}

// Rows from `top` up to, not including, `bottom`.
export interface RowSpan {
  top: number;
  bottom: number;
}

// The vignette: the same in every frame. A circle's gradient squeezed into the ellipse.
export function draw_vignette(ctx: CaptionContext, style: CaptionStyle, width: number, height: number): void {
  if (!style.showVignette || width <= 0 || height <= 0) return;
  const cx = VIGNETTE.centre[0] * width;
  const cy = VIGNETTE.centre[1] * height;
  const rx = VIGNETTE.radii[0] * width;
  const squeeze = (VIGNETTE.radii[1] * height) / rx;
  ctx.save();
  ctx.translate(cx, cy);
  ctx.scale(1, squeeze);
  const gradient = ctx.createRadialGradient(0, 0, 0, 0, 0, rx);
  for (const [at, alpha] of VIGNETTE.stops) gradient.addColorStop(at, `rgba(0,0,0,${alpha})`);
  ctx.fillStyle = gradient;
  ctx.fillRect(-cx, -cy / squeeze, width, height / squeeze);
  ctx.restore();
}

// The rows the bar fills, when there is one.
export function progress_bar_rows(height: number): { top: number; bottom: number } {
  return { top: Math.max(0, height - PROGRESS_BAR_PX), bottom: height };
}

// Returns the bar's rows (null without a bar).
export function draw_progress_bar(
  ctx: CaptionContext,
  style: CaptionStyle,
  fraction: number,
  width: number,
  height: number,
): RowSpan | null {
  if (!style.showProgressBar) return null;
  ctx.fillStyle = "rgba(255,255,255,0.14)";
  ctx.fillRect(0, height - PROGRESS_BAR_PX, width, PROGRESS_BAR_PX);
  ctx.fillStyle = style.accentColor;
  ctx.fillRect(0, height - PROGRESS_BAR_PX, width * fraction, PROGRESS_BAR_PX);
  return progress_bar_rows(height);
}

// Returns the rows of the progress bar, the overlay's only part that changes from frame to
// frame (null without a bar).
export function draw_overlay(
  ctx: CaptionContext,
  style: CaptionStyle,
  fraction: number,
  width: number,
  height: number,
): RowSpan | null {
  draw_vignette(ctx, style, width, height);
  return draw_progress_bar(ctx, style, fraction, width, height);
}

// The first phrase with startMs <= t < endMs: the one phrase drawn at t (-1 when none is).
export function visible_phrase_index(phrases: readonly CaptionPhrase[], t: number): number {
  return phrases.findIndex((p) => p.startMs <= t && t < p.endMs);
}

export function visible_phrase(phrases: readonly CaptionPhrase[], t: number): CaptionPhrase | undefined {
  const i = visible_phrase_index(phrases, t);
  return i < 0 ? undefined : phrases[i];
}

// A box of pixels: columns from `left` and rows from `top`, up to, not including, `right`
// and `bottom`.
export interface PixelBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// A word of the phrase shown at a moment, placed and styled as it is drawn.
export interface PlacedWord {
  state: WordRenderState;
  font: string;
  letterSpacing: string;
  // The line's direction, which places the word's own neutral characters (its punctuation).
  direction: TextDirection;
  // The start of its advance, on the baseline.
  x: number;
  y: number;
  width: number;
  // Every pixel its glyphs, outline and shadow can reach (the whole frame when the context
  // cannot measure glyphs).
  ink: PixelBox;
  // What its pixels follow from: a word of the same look draws the same pixels.
  look: string;
}

export interface PlacedPhrase {
  index: number;
  // From the left of the line to the right.
  words: PlacedWord[];
}

// A word drawn in a script face keeps its letters together: spacing them would break their
// joining, and the fast export's renderer cannot space a right-to-left word at all.
export function word_letter_spacing(text: string, style: CaptionStyle, fontPx: number): string {
  return `${script_family(text) ? 0 : fontPx * style.letterSpacingEm}px`;
}

// Where glyphs may reach past their measured box: antialiasing, and a face whose measures
// are a little short.
const INK_SLACK_PX = 2;
const INK_SLACK_EM = 0.1;

// Lays out the phrase shown at t (null when none is) without drawing it.
// `shadowReach` is how far past the outline its shadow can reach in this context (see
// stroke_shadow_reach).
export function place_captions(
  ctx: CaptionContext,
  phrases: readonly CaptionPhrase[],
  style: CaptionStyle,
  t: number,
  width: number,
  height: number,
  shadowReach: number = STROKE_SHADOW_REACH,
): PlacedPhrase | null {
  const index = visible_phrase_index(phrases, t);
  if (index < 0) return null;
  const k = height / DESIGN_HEIGHT;
  const fontPx = style.fontSizePx * k;
  const gap = fontPx * style.wordSpacingEm;

  // Measured as drawn: the ink's box is relative to the alignment and the baseline.
  const phrase = phrases[index];
  const { direction, visual } = phrase_word_order(phrase);
  ctx.save();
  ctx.textAlign = "left";
  ctx.textBaseline = "alphabetic";
  ctx.direction = direction;
  let metrics = TYPICAL_LINE_METRICS;
  const measured = phrase.words.map((w, i) => {
    const state = word_render_state(w, style, t);
    const font = `${state.weight} ${fontPx}px ${word_font_family(w.text, style.fontFamily)}`;
    const letterSpacing = word_letter_spacing(w.text, style, fontPx);
    ctx.font = font;
    ctx.letterSpacing = letterSpacing;
    const m = ctx.measureText(state.text);
    // The line box the preview's row is laid out with: the first word's face.
    if (i === 0 && m.fontBoundingBoxAscent !== undefined && m.fontBoundingBoxDescent !== undefined && fontPx > 0)
      metrics = { ascent: m.fontBoundingBoxAscent / fontPx, descent: m.fontBoundingBoxDescent / fontPx };
    return { state, font, letterSpacing, m };
  });
  ctx.restore();
  const total = measured.reduce((sum, w) => sum + w.m.width, 0) + gap * (measured.length - 1);

  let x = line_start_x(row_align(style), width, total);
  const y = baseline_y(style, height, fontPx, metrics);
  const words = visual.map((at): PlacedWord => {
    const { state, font, letterSpacing, m } = measured[at];
    const cx = x + m.width / 2;
    const s = state.scale;
    // The outline reaches half its width past the glyphs, its shadow further.
    const outline = style.strokeWidth > 0 ? (style.strokeWidth * k * s) / 2 + shadowReach : 0;
    const pad = outline + INK_SLACK_PX;
    const ink = { left: 0, top: 0, right: width, bottom: height };
    const { actualBoundingBoxAscent: ascent, actualBoundingBoxDescent: descent } = m;
    if (ascent !== undefined && descent !== undefined) {
      ink.top = Math.max(0, Math.floor(y - ascent * s - pad));
      ink.bottom = Math.min(height, Math.ceil(y + descent * s + pad));
    }
    const { actualBoundingBoxLeft: left, actualBoundingBoxRight: right } = m;
    if (left !== undefined && right !== undefined) {
      const side = pad + INK_SLACK_EM * fontPx * s;
      ink.left = Math.max(0, Math.floor(cx - (cx - x + left) * s - side));
      ink.right = Math.min(width, Math.ceil(cx + (x + right - cx) * s + side));
    }
    const fill = state.spoken ? style.accentColor : style.baseColor;
    const look = `${state.text}|${font}|${s}|${fill}|${x}|${y}`;
    const placed = { state, font, letterSpacing, direction, x, y, width: m.width, ink, look };
    x += m.width + gap;
    return placed;
  });
  return { index, words };
}

// Strokes text with the outline's shadow, which is switched off again after it.
function stroke_with_shadow(
  ctx: CaptionContext,
  style: CaptionStyle,
  text: string,
  x: number,
  y: number,
  lineWidth: number,
): void {
  ctx.shadowColor = "rgba(0,0,0,0.45)";
  ctx.shadowBlur = SHADOW_BLUR;
  ctx.shadowOffsetX = 0;
  ctx.shadowOffsetY = SHADOW_OFFSET_Y;
  ctx.strokeStyle = style.strokeColor;
  ctx.lineWidth = lineWidth;
  ctx.strokeText(text, x, y);
  ctx.shadowColor = "rgba(0,0,0,0)";
  ctx.shadowBlur = 0;
  ctx.shadowOffsetY = 0;
}

// A context that can be read back, as the outline's shadow is probed with.
export interface ProbeContext extends CaptionContext {
  clearRect(x: number, y: number, w: number, h: number): void;
  getImageData(x: number, y: number, w: number, h: number): { data: Uint8ClampedArray };
}

export const SHADOW_PROBE_PX = 64;

// How far past the outline its shadow reaches in this context. Some canvases (WebKitGTK's)
// draw no shadow under stroked text at all: an outline drawn with its shadow and without
// gives the same pixels there, and the shadow reaches nowhere. Anything else, a shadow seen
// or a probe that drew nothing, keeps the whole reach. `ctx` is a canvas of its own, at
// least SHADOW_PROBE_PX square.
export function stroke_shadow_reach(ctx: ProbeContext, style: CaptionStyle): number {
  if (style.strokeWidth <= 0) return STROKE_SHADOW_REACH;
  const size = SHADOW_PROBE_PX;
  const read = (shadowed: boolean) => {
    ctx.clearRect(0, 0, size, size);
    ctx.save();
    ctx.font = `900 ${size / 2}px ${style.fontFamily}`;
    ctx.textAlign = "left";
    ctx.textBaseline = "alphabetic";
    ctx.lineJoin = "round";
    if (shadowed) {
      stroke_with_shadow(ctx, style, "H", size / 4, (size * 3) / 4, 4);
    } else {
      ctx.strokeStyle = style.strokeColor;
      ctx.lineWidth = 4;
      ctx.strokeText("H", size / 4, (size * 3) / 4);
    }
    ctx.restore();
    return ctx.getImageData(0, 0, size, size).data;
  };
  const shadowed = read(true);
  const plain = read(false);
  let inked = false;
  for (let i = 3; i < plain.length && !inked; i += 4) inked = plain[i] !== 0;
  if (!inked || shadowed.length !== plain.length) return STROKE_SHADOW_REACH;
  for (let i = 0; i < plain.length; i++) if (shadowed[i] !== plain[i]) return STROKE_SHADOW_REACH;
  return 0;
}

// Draws placed words in their order, each outlined with its shadow, then filled.
export function draw_words(
  ctx: CaptionContext,
  style: CaptionStyle,
  words: readonly PlacedWord[],
  height: number,
): void {
  const k = height / DESIGN_HEIGHT;
  ctx.save();
  ctx.textAlign = "left";
  ctx.textBaseline = "alphabetic";
  ctx.lineJoin = "round";
  for (const { state, font, letterSpacing, direction, x, y, width: w } of words) {
    ctx.save();
    if (state.scale !== 1) {
      const cx = x + w / 2;
      ctx.translate(cx, y);
      ctx.scale(state.scale, state.scale);
      ctx.translate(-cx, -y);
    }
    ctx.font = font;
    ctx.letterSpacing = letterSpacing;
    ctx.direction = direction;
    if (style.strokeWidth > 0) {
      // Centred on the glyph edges like the preview's text stroke, the fill covering the
      // inner half: half the width shows outside the letters.
      stroke_with_shadow(ctx, style, state.text, x, y, style.strokeWidth * k);
    }
    ctx.fillStyle = state.spoken ? style.accentColor : style.baseColor;
    ctx.fillText(state.text, x, y);
    ctx.restore();
  }
  ctx.restore();
}

// Returns the rows the phrase's ink can reach, shadow and outline included (null when no
// phrase is drawn; every row when the context cannot measure glyph heights).
export function draw_captions(
  ctx: CaptionContext,
  phrases: readonly CaptionPhrase[],
  style: CaptionStyle,
  t: number,
  width: number,
  height: number,
): RowSpan | null {
  const placed = place_captions(ctx, phrases, style, t, width, height);
  if (!placed) return null;
  draw_words(ctx, style, placed.words, height);
  return {
    top: Math.min(...placed.words.map((w) => w.ink.top)),
    bottom: Math.max(...placed.words.map((w) => w.ink.bottom)),
  };
}
