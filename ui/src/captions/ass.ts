// The Advanced SubStation Alpha script of the fast export: one style, and per phrase one
// event per word start, each word carrying its colour, pop and emphasis as override tags.

import SHIPPED_FACES from "virtual:shipped-faces";
import { CAPTION_FPS, WORD_POP_FRAMES, WORD_POP_SPRING, spring_progress, word_active, word_spoken } from "./animation";
import type { ShippedFace } from "./face_files";
import { DESIGN_HEIGHT, EDGE_MARGIN, type LineMetrics, TYPICAL_LINE_METRICS, baseline_y, row_align } from "./layout";
import { script_face } from "./script_faces";
import { type CaptionStyle, emphasised_weight, is_emphasised } from "./style";
import { type CaptionPhrase, type Word, clock_parts, to_ms } from "./timing";
import { type TextDirection, phrase_word_order } from "./word_order";

export const FAST_EXPORT_THRESHOLD_SEC = 90;
export type ExportMode = "exact" | "fast";

export type LibassFamilies = Readonly<Record<string, readonly ShippedFace[]>>;

// The faces shipped in the fonts folder, by the family a style names.
export const LIBASS_FAMILIES: LibassFamilies = SHIPPED_FACES.reduce<Record<string, ShippedFace[]>>((byFamily, f) => {
  (byFamily[f.family] ??= []).push(f);
  return byFamily;
}, {});

const STYLE_NAME = "Quillet";

export interface AssOptions {
  width: number;
  height: number;
  families?: LibassFamilies;
}

export function ass_colour(colour: string, alphaPct = 0): string {
  let hex = colour.replace("#", "");
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join("");
  const rr = hex.slice(0, 2);
  const gg = hex.slice(2, 4);
  const bb = hex.slice(4, 6);
  const aa = Math.round((alphaPct / 100) * 255)
    .toString(16)
    .padStart(2, "0");
  return `&H${aa}${bb}${gg}${rr}`.toUpperCase();
}

export function ass_time(ms: number): string {
  const { hours, minutes, seconds, millis } = clock_parts(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  // Centiseconds are truncated, not rounded.
  return `${hours}:${two(minutes)}:${two(seconds)}.${two(Math.floor(millis / 10))}`;
}

export function ass_family(fontFamily: string): string {
  let name = fontFamily.split(",")[0].trim();
  if (name.startsWith('"') || name.startsWith("'")) name = name.slice(1);
  if (name.endsWith('"') || name.endsWith("'")) name = name.slice(0, -1);
  return name.replace(/\s+Variable$/, "");
}

export interface AssFace {
  // The name the script writes: a shipped face's full name, else the family as the style names it.
  name: string;
  face?: ShippedFace;
}

// The shipped face of the family nearest the style's weight (the heavier of two as near),
// since the preview draws variable faces at any weight and libass cannot vary them.
export function ass_face(fontFamily: string, fontWeight: number, families?: LibassFamilies): AssFace {
  const family = ass_family(fontFamily);
  const faces = families && Object.hasOwn(families, family) ? families[family] : [];
  let face: ShippedFace | undefined;
  for (const f of faces) {
    const d = Math.abs(f.weight - fontWeight);
    if (
      !face ||
      d < Math.abs(face.weight - fontWeight) ||
      (d === Math.abs(face.weight - fontWeight) && f.weight > face.weight)
    )
      face = f;
  }
  return face ? { name: face.name, face } : { name: family };
}

interface Sizes {
  fontsize: string;
  outline: string;
  shadow: number;
  margin: number;
  spacing: string;
  // The caption size in pixels, and the main face's line box and its descent below the
  // baseline as libass ends the line, in em.
  em: number;
  lineBox: LineMetrics;
  descent: number;
  // What goes between two words.
  space: string;
}

// toFixed rounds the exact binary value, ties away from zero; parsing drops trailing zeros
// and turns a negative zero into 0.
function hundredths(x: number): string {
  return String(parseFloat(x.toFixed(2)) || 0);
}

// libass fills the Fontsize with the face's winAscent + winDescent, not with its em as the
// web view does, so the script asks for the size whose em is the preview's. Outline, shadow
// and spacing are pixels of the frame in both. libass draws the whole outline outside the
// glyphs, the preview half its text stroke (the fill covers the other half): the outline is
// that half.
function script_sizes(style: CaptionStyle, width: number, height: number, face?: ShippedFace): Sizes {
  const f = height / DESIGN_HEIGHT;
  const em = style.fontSizePx * f;
  const lineBox: LineMetrics = face
    ? { ascent: face.ascender / face.unitsPerEm, descent: -face.descender / face.unitsPerEm }
    : TYPICAL_LINE_METRICS;
  const winEm = face ? (face.winAscent + face.winDescent) / face.unitsPerEm : 1;
  return {
    fontsize: hundredths(em * winEm),
    outline: hundredths((style.strokeWidth * f) / 2),
    shadow: Math.max(1, Math.round(4 * f)),
    margin: Math.round(EDGE_MARGIN * width),
    spacing: hundredths(style.letterSpacingEm * em),
    em,
    lineBox,
    descent: face ? face.winDescent / face.unitsPerEm : TYPICAL_LINE_METRICS.descent,
    space: face ? word_gap(style, em, face) : " ",
  };
}

// A space widened (or narrowed) to the preview's gap between words. libass adds the letter
// spacing to the space too, and scales both.
function word_gap(style: CaptionStyle, em: number, face: ShippedFace): string {
  const space = (face.spaceAdvance / face.unitsPerEm) * em + style.letterSpacingEm * em;
  const scale = space > 0 ? Math.max(0, (100 * style.wordSpacingEm * em) / space) : 100;
  return `{\\fscx${hundredths(scale)}} `;
}

// The line's bottom edge is anchored: below the baseline by the descent alone, so a word
// that pops taller moves the baseline least.
export function ass_alignment(style: CaptionStyle): 1 | 2 | 3 {
  const align = row_align(style);
  return align === "left" ? 1 : align === "right" ? 3 : 2;
}

function ass_pos_x(alignment: 1 | 2 | 3, width: number, margin: number): number {
  if (alignment === 1) return margin;
  if (alignment === 3) return width - margin;
  return Math.round(width / 2);
}

// eslint-disable-next-line no-control-regex -- the control characters are what it finds
const CONTROL = /[\u0000-\u001f\u007f]/g;

// libass has no escape for a backslash: "\\" shows two, and "\N", "\n" or "\h" would act.
// A word joiner after each backslash shows one and keeps it from starting an escape. A
// line break or other control character (from a project file) would end the event's line
// and begin one of the script's own: it becomes a space.
export function ass_escape(text: string): string {
  return text
    .replace(CONTROL, " ")
    .replace(/\\/g, "\\\u2060")
    .replace(/[{}]/g, (c) => "\\" + c);
}

const scale_tags = (percent: number) => `\\fscx${hundredths(percent)}\\fscy${hundredths(percent)}`;

// The word's pop in an event that starts at `a` (written truncated to centiseconds): its scale
// at every frame time of a 30-frame video, as the exact export draws it there (libass reads
// the time in whole milliseconds, and goes straight from one frame's scale to the next's),
// then at rest, enlarged, until the word ends.
export function ass_pop(word: Word, a: number, b: number): string {
  const start = to_ms(word.start);
  const eventStart = Math.floor(a / 10) * 10;
  const at = (t: number) =>
    b + 12 * spring_progress(((t - start) / 1000) * CAPTION_FPS, CAPTION_FPS, WORD_POP_SPRING, WORD_POP_FRAMES);
  let tags = scale_tags(at(a));
  let from = 0;
  // Until the first frame at rest.
  const last = start + ((WORD_POP_FRAMES + 1) * 1000) / CAPTION_FPS;
  for (let frame = Math.floor((a * CAPTION_FPS) / 1000) + 1; ; frame++) {
    const t = (frame * 1000) / CAPTION_FPS;
    const to = Math.floor(t) - eventStart;
    if (to > from) {
      tags += `\\t(${from},${to},${scale_tags(at(t))})`;
      from = to;
    }
    if (t > last) break;
  }
  // Back to its own size from the first moment after its end.
  const end = to_ms(word.end) + 1 - eventStart;
  tags += `\\t(${end},${end + 1},${scale_tags(b)})`;
  return tags;
}

// libass draws emoji from an outline face (Symbola), which has no joined sequences and no
// skin tones: the joiners, the emoji presentation selector and the tones are left out, so a
// family is drawn as its people one by one and a hand in its one colour. A flag's two letters
// and a keycap are drawn as the face has them.
const UNDRAWN = /\u200D|\uFE0F|\p{Emoji_Modifier}/gu;

export function outline_emoji(text: string): string {
  return text.replace(UNDRAWN, "");
}

// The outline face is named for them rather than left to libass's fallback, which takes
// whichever symbols face fontconfig ranks first (Noto Sans Symbols2, beside the script faces,
// draws a keycap as a lone frame and lacks the hands). Pictographs from U+2300 on: the caption
// faces draw the few before it (© ® ™ arrows) themselves.
const OUTLINE_FACE = "Symbola";
const PICTOGRAPHS = /(?:(?=\p{Extended_Pictographic})[\u2300-\u{10FFFF}]|\p{Regional_Indicator}|\u20E3)+/gu;

function in_outline_face(escaped: string, back: string): string {
  return escaped.replace(PICTOGRAPHS, (run) => `{\\fn${OUTLINE_FACE}}${run}{\\fn${back}}`);
}

// A word in a script face (script_faces.ts) names that face, sized so that its em is the
// caption size as the web view draws it, at the face's own weight so that libass emboldens
// nothing on top, and without letter spacing, which would split it into letters that neither
// join nor keep their order.
function script_face_tags(text: string, weight: number, em: number): { tags: string; name: string } | undefined {
  const face = script_face(text, weight);
  if (!face) return undefined;
  const size = hundredths((em * (face.winAscent + face.winDescent)) / face.unitsPerEm);
  return { tags: `\\fn${face.name}\\fs${size}\\b${face.weight >= 600 ? 1 : 0}\\fsp0`, name: face.name };
}

// Isolated, a word keeps the place the word order gives it: libass would otherwise order
// the line's words again by its own reading of their directions.
const ISOLATE: Record<TextDirection, string> = { ltr: "\u2066", rtl: "\u2067" };
const END_ISOLATE = "\u2069";

export interface AssWordOptions {
  // The caption size in pixels, which a word in a script face is sized by.
  em?: number;
  isolate?: TextDirection;
}

export function ass_word(word: Word, a: number, style: CaptionStyle, options: AssWordOptions = {}): string {
  const emphasised = is_emphasised(word.text, style);
  const face =
    options.em === undefined
      ? undefined
      : script_face_tags(word.text, emphasised ? emphasised_weight(style) : style.fontWeight, options.em);
  // Each word starts from the style: a word's scale, pop or bold never runs on into the next.
  let tags = "\\r\\c" + ass_colour(word_spoken(word, a) ? style.accentColor : style.baseColor);
  const b = emphasised ? 108 : 100;
  if (word_active(word, a) && style.wordPop) {
    tags += ass_pop(word, a, b);
  } else if (b !== 100) {
    tags += `\\fscx${b}\\fscy${b}`;
  }
  if (face) tags += face.tags;
  else if (emphasised) tags += "\\b1";
  // Composed, so that libass draws a letter and its combining accent as one glyph.
  const composed = outline_emoji(word.text.normalize("NFC"));
  const text = style.uppercase ? composed.toUpperCase() : composed;
  // Back to the word's face after a pictograph: "\fn" alone is the style's.
  const escaped = in_outline_face(ass_escape(text), face?.name ?? "");
  return `{${tags}}${options.isolate ? ISOLATE[options.isolate] + escaped + END_ISOLATE : escaped}`;
}

// The baseline falls where the preview's does for the line box of the phrase's first word;
// libass ends the line below it by the deepest descent of the faces in it.
function phrase_anchor_y(phrase: CaptionPhrase, style: CaptionStyle, height: number, s: Sizes): number {
  const faces = phrase.words.map((w) => script_face(w.text, style.fontWeight));
  const first = faces[0];
  const lineBox = first
    ? { ascent: first.ascender / first.unitsPerEm, descent: -first.descender / first.unitsPerEm }
    : s.lineBox;
  const descent = Math.max(...faces.map((f) => (f ? f.winDescent / f.unitsPerEm : s.descent)));
  return Math.round(baseline_y(style, height, s.em, lineBox) + descent * s.em);
}

function phrase_events(phrase: CaptionPhrase, style: CaptionStyle, x: number, height: number, s: Sizes): string[] {
  const { startMs, endMs } = phrase;
  const anchor = `{\\pos(${x},${phrase_anchor_y(phrase, style, height, s)})}`;
  const { direction, visual } = phrase_word_order(phrase);
  // A left-to-right line whose words stand as typed is drawn so by libass as it stands.
  const isolate = direction === "rtl" || visual.some((v, i) => v !== i) ? direction : undefined;
  // After a word in a script face the gap starts from the style again, in the main face.
  const reset = s.space.startsWith("{") ? "{\\r" + s.space.slice(1) : "{\\r}" + s.space;
  const cuts = [...new Set([startMs, ...phrase.words.map((w) => to_ms(w.start))])]
    .filter((c) => c >= startMs && c < endMs)
    .sort((x, y) => x - y);
  const lines: string[] = [];
  cuts.forEach((a, i) => {
    const b = i + 1 < cuts.length ? cuts[i + 1] : endMs;
    if (b <= a) return;
    const text = visual
      .map((i, k) => {
        const w = phrase.words[i];
        const before = k === 0 ? "" : script_face(phrase.words[visual[k - 1]].text, style.fontWeight) ? reset : s.space;
        return before + ass_word(w, a, style, { em: s.em, isolate });
      })
      .join("");
    lines.push(`Dialogue: 0,${ass_time(a)},${ass_time(b)},${STYLE_NAME},,0,0,0,,${anchor}${text}`);
  });
  return lines;
}

export function build_ass(phrases: readonly CaptionPhrase[], style: CaptionStyle, options: AssOptions): string {
  const { width, height, families } = options;
  const { name, face } = ass_face(style.fontFamily, style.fontWeight, families);
  const s = script_sizes(style, width, height, face);
  const alignment = ass_alignment(style);
  const styleLine = [
    `Style: ${STYLE_NAME}`,
    name,
    s.fontsize,
    ass_colour(style.baseColor),
    ass_colour(style.accentColor),
    ass_colour(style.strokeColor),
    ass_colour("#000000", 50),
    style.fontWeight >= 600 ? -1 : 0,
    0,
    0,
    0,
    100,
    100,
    s.spacing,
    0,
    1,
    s.outline,
    s.shadow,
    alignment,
    s.margin,
    s.margin,
    0,
    1,
  ].join(",");
  const header = [
    "[Script Info]",
    "ScriptType: v4.00+",
    `PlayResX: ${width}`,
    `PlayResY: ${height}`,
    "WrapStyle: 2",
    "ScaledBorderAndShadow: yes",
    "YCbCr Matrix: TV.709",
    "",
    "[V4+ Styles]",
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, " +
      "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, " +
      "MarginR, MarginV, Encoding",
    styleLine,
    "",
    "[Events]",
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
  ];
  const x = ass_pos_x(alignment, width, s.margin);
  const events = phrases.flatMap((p) => phrase_events(p, style, x, height, s));
  return header.map((l) => l + "\n").join("") + events.join("\n") + "\n";
}

export function mode_for_duration(durationSec?: number | null): ExportMode {
  return typeof durationSec === "number" && durationSec > FAST_EXPORT_THRESHOLD_SEC ? "fast" : "exact";
}

// Pictographs shown as emoji: those drawn so by default, any followed by the emoji variation
// selector, and keycaps.
const EMOJI = /\p{Emoji_Presentation}|\p{Extended_Pictographic}\uFE0F|\u20E3/u;
const JOINED = /\p{Extended_Pictographic}\uFE0F?\u200D\p{Extended_Pictographic}/u;
const FLAG = /\p{Regional_Indicator}{2}/u;
const TONE = /\p{Emoji_Modifier}/u;

export function fast_mode_differences(style: CaptionStyle, phrases: readonly CaptionPhrase[] = []): string[] {
  const notes: string[] = [];
  if (style.wordPop) notes.push("the words beside a popping word move aside as it grows");
  // The gap is kept only with a shipped face, whose space the script can widen.
  const shipped = ass_face(style.fontFamily, style.fontWeight, LIBASS_FAMILIES).face !== undefined;
  if (!shipped && Math.abs(style.wordSpacingEm - 0.28) > 0.02) notes.push("word spacing falls back to a normal space");
  // libass draws no colour glyphs, and the outline face no joined sequences (see outline_emoji).
  const some = (re: RegExp) => phrases.some((p) => p.words.some((w) => re.test(w.text)));
  if (some(EMOJI)) notes.push("emoji are drawn in outline");
  if (some(JOINED)) notes.push("a joined emoji such as a family shows each of its people");
  if (some(FLAG)) notes.push("a flag shows as its two letters");
  if (some(TONE)) notes.push("skin tones are left out");
  return notes;
}
