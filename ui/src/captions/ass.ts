// The Advanced SubStation Alpha script of the fast export: one style, and per phrase one
// event per word start, each word carrying its colour, pop and emphasis as override tags.

import { word_active, word_spoken } from "./animation";
import { type CaptionStyle, is_emphasised } from "./style";
import { DESIGN_HEIGHT } from "./render";
import { type CaptionPhrase, type Word, clock_parts, to_ms } from "./timing";

export const FAST_EXPORT_THRESHOLD_SEC = 90;
export type ExportMode = "exact" | "fast";

// The names under which the subtitle renderer finds the shipped caption font files.
export const LIBASS_FAMILIES: Readonly<Record<string, string>> = {
  Anton: "Anton",
  "Bebas Neue": "Bebas Neue",
  "Archivo Black": "Archivo Black",
  Oswald: "Oswald",
  Montserrat: "Montserrat Thin",
  Inter: "Inter",
};

const STYLE_NAME = "Quillet";

export interface AssOptions {
  width: number;
  height: number;
  families?: Readonly<Record<string, string>>;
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

export function ass_font_name(fontFamily: string, families?: Readonly<Record<string, string>>): string {
  let name = fontFamily.split(",")[0].trim();
  if (name.startsWith('"') || name.startsWith("'")) name = name.slice(1);
  if (name.endsWith('"') || name.endsWith("'")) name = name.slice(0, -1);
  name = name.replace(/\s+Variable$/, "");
  return families && Object.hasOwn(families, name) ? families[name] : name;
}

interface Sizes {
  fontsize: number;
  outline: number;
  shadow: number;
  margin: number;
  spacing: string;
}

// toFixed rounds the exact binary value, ties away from zero; parsing drops trailing zeros
// and turns a negative zero into 0.
function hundredths(x: number): string {
  return String(parseFloat(x.toFixed(2)) || 0);
}

function script_sizes(style: CaptionStyle, width: number, height: number): Sizes {
  const f = height / DESIGN_HEIGHT;
  const fontsize = Math.round(style.fontSizePx * f);
  return {
    fontsize,
    outline: Math.round(style.strokeWidth * f),
    shadow: Math.max(1, Math.round(4 * f)),
    margin: Math.round(0.06 * width),
    spacing: hundredths(style.letterSpacingEm * fontsize),
  };
}

export function ass_pos_y(style: CaptionStyle, height: number, fontsize: number): number {
  switch (style.position) {
    case "top":
      return Math.round(0.12 * height + fontsize);
    case "center":
      return Math.round(0.5 * height);
    case "custom":
      return Math.round((height * style.customYPct) / 100);
    default:
      return Math.round(0.86 * height);
  }
}

export function ass_alignment(style: CaptionStyle): 4 | 5 | 6 {
  if (style.position === "custom" && style.align === "left") return 4;
  if (style.position === "custom" && style.align === "right") return 6;
  return 5;
}

function ass_pos_x(alignment: 4 | 5 | 6, width: number, margin: number): number {
  if (alignment === 4) return margin;
  if (alignment === 6) return width - margin;
  return Math.round(width / 2);
}

// libass has no escape for a backslash: "\\" shows two, and "\N", "\n" or "\h" would act.
// A word joiner after each backslash shows one and keeps it from starting an escape.
export function ass_escape(text: string): string {
  return text.replace(/\\/g, "\\\u2060").replace(/[{}]/g, (c) => "\\" + c);
}

export function ass_word(word: Word, a: number, style: CaptionStyle): string {
  const emphasised = is_emphasised(word.text, style);
  let tags = "\\c" + ass_colour(word_spoken(word, a) ? style.accentColor : style.baseColor);
  const b = emphasised ? 108 : 100;
  if (word_active(word, a) && style.wordPop) {
    const up = b + 12;
    tags += `\\fscx${b}\\fscy${b}\\t(0,90,\\fscx${up}\\fscy${up})\\t(90,220,\\fscx${b}\\fscy${b})`;
  } else if (b !== 100) {
    tags += `\\fscx${b}\\fscy${b}`;
  }
  if (emphasised) tags += "\\b1";
  const text = style.uppercase ? word.text.toUpperCase() : word.text;
  return `{${tags}}${ass_escape(text)}`;
}

function phrase_events(phrase: CaptionPhrase, style: CaptionStyle, anchor: string): string[] {
  const { startMs, endMs } = phrase;
  const cuts = [...new Set([startMs, ...phrase.words.map((w) => to_ms(w.start))])]
    .filter((c) => c >= startMs && c < endMs)
    .sort((x, y) => x - y);
  const lines: string[] = [];
  cuts.forEach((a, i) => {
    const b = i + 1 < cuts.length ? cuts[i + 1] : endMs;
    if (b <= a) return;
    const text = phrase.words.map((w) => ass_word(w, a, style)).join(" ");
    lines.push(`Dialogue: 0,${ass_time(a)},${ass_time(b)},${STYLE_NAME},,0,0,0,,${anchor}${text}`);
  });
  return lines;
}

export function build_ass(phrases: readonly CaptionPhrase[], style: CaptionStyle, options: AssOptions): string {
  const { width, height, families } = options;
  const s = script_sizes(style, width, height);
  const alignment = ass_alignment(style);
  const styleLine = [
    `Style: ${STYLE_NAME}`,
    ass_font_name(style.fontFamily, families),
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
  const anchor = `{\\pos(${ass_pos_x(alignment, width, s.margin)},${ass_pos_y(style, height, s.fontsize)})}`;
  const events = phrases.flatMap((p) => phrase_events(p, style, anchor));
  return header.map((l) => l + "\n").join("") + events.join("\n") + "\n";
}

export function mode_for_duration(durationSec?: number | null): ExportMode {
  return typeof durationSec === "number" && durationSec > FAST_EXPORT_THRESHOLD_SEC ? "fast" : "exact";
}

export function fast_mode_differences(style: CaptionStyle): string[] {
  const notes: string[] = [];
  if (style.wordPop) notes.push("the word pop is eased slightly differently");
  if (Math.abs(style.wordSpacingEm - 0.28) > 0.02) notes.push("word spacing falls back to a normal space");
  return notes;
}
