// The caption style record, its presets, the caption fonts and the emphasis rule.

export type CaptionPosition = "top" | "center" | "bottom" | "custom";
export type CaptionAlign = "left" | "center" | "right";

export interface CaptionStyle {
  accentColor: string;
  baseColor: string;
  fontFamily: string;
  fontWeight: number;
  fontSizePx: number;
  position: CaptionPosition;
  customYPct: number;
  align: CaptionAlign;
  uppercase: boolean;
  strokeWidth: number;
  strokeColor: string;
  letterSpacingEm: number;
  wordSpacingEm: number;
  wordPop: boolean;
  emphasisWords: string[];
  showProgressBar: boolean;
  showVignette: boolean;
}

export const DEFAULT_CAPTION_STYLE: CaptionStyle = {
  accentColor: "#ffe14d",
  baseColor: "#ffffff",
  fontFamily: '"Anton", Impact, sans-serif',
  fontWeight: 900,
  fontSizePx: 96,
  position: "bottom",
  customYPct: 50,
  align: "center",
  uppercase: true,
  strokeWidth: 10,
  strokeColor: "#000000",
  letterSpacingEm: 0,
  wordSpacingEm: 0.28,
  wordPop: true,
  emphasisWords: [],
  showProgressBar: true,
  showVignette: true,
};

export const CAPTION_POSITIONS: readonly CaptionPosition[] = ["top", "center", "bottom", "custom"];
export const CAPTION_ALIGNS: readonly CaptionAlign[] = ["left", "center", "right"];

export type StyleNumberKey =
  "fontWeight" | "fontSizePx" | "customYPct" | "strokeWidth" | "letterSpacingEm" | "wordSpacingEm";

export interface StyleRange {
  min: number;
  max: number;
  step: number;
}

// What the style panel's sliders offer, and so what a style read from a file may hold.
export const STYLE_RANGES: Readonly<Record<StyleNumberKey, StyleRange>> = {
  fontWeight: { min: 100, max: 950, step: 50 },
  fontSizePx: { min: 48, max: 160, step: 2 },
  customYPct: { min: 0, max: 100, step: 1 },
  strokeWidth: { min: 0, max: 24, step: 1 },
  letterSpacingEm: { min: -0.05, max: 0.4, step: 0.01 },
  wordSpacingEm: { min: 0, max: 1, step: 0.02 },
};

const HEX_COLOUR = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

// "#rrggbb" in lower case from "#rrggbb" or "#rgb"; undefined for anything else.
export function hex_colour(value: unknown): string | undefined {
  if (typeof value !== "string" || !HEX_COLOUR.test(value)) return undefined;
  const digits = value.slice(1).toLowerCase();
  return digits.length === 3 ? "#" + [...digits].map((d) => d + d).join("") : "#" + digits;
}

type Field = (v: unknown) => unknown;

const colour_field: Field = hex_colour;
const number_field =
  (key: StyleNumberKey): Field =>
  (v) =>
    typeof v === "number" && Number.isFinite(v) && v >= STYLE_RANGES[key].min && v <= STYLE_RANGES[key].max
      ? v
      : undefined;
const one_of =
  (values: readonly string[]): Field =>
  (v) =>
    typeof v === "string" && values.includes(v) ? v : undefined;
const boolean_field: Field = (v) => (typeof v === "boolean" ? v : undefined);

// What each field of a style read from a file must be; the value to keep, or undefined.
const FIELDS: Record<keyof CaptionStyle, Field> = {
  accentColor: colour_field,
  baseColor: colour_field,
  fontFamily: (v) => one_of(CAPTION_FONTS.map((f) => f.value))(v),
  fontWeight: number_field("fontWeight"),
  fontSizePx: number_field("fontSizePx"),
  position: one_of(CAPTION_POSITIONS),
  customYPct: number_field("customYPct"),
  align: one_of(CAPTION_ALIGNS),
  uppercase: boolean_field,
  strokeWidth: number_field("strokeWidth"),
  strokeColor: colour_field,
  letterSpacingEm: number_field("letterSpacingEm"),
  wordSpacingEm: number_field("wordSpacingEm"),
  wordPop: boolean_field,
  emphasisWords: (v) => (Array.isArray(v) && v.every((x) => typeof x === "string") ? [...v] : undefined),
  showProgressBar: boolean_field,
  showVignette: boolean_field,
};

// A style read from a file (a project, the presets), which may be older, hand-edited or
// made by someone else: every field that is missing, of the wrong type, not one of its
// values or outside its slider's range takes the default's value. This is the one check
// of a style: the caption engine and the exports then take it as it is.
export function complete_style(value: unknown): CaptionStyle {
  const given = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const out: Record<string, unknown> = {};
  for (const [key, fallback] of Object.entries(DEFAULT_CAPTION_STYLE)) {
    const kept = FIELDS[key as keyof CaptionStyle](given[key]);
    out[key] = kept === undefined ? (Array.isArray(fallback) ? [...fallback] : fallback) : kept;
  }
  return out as unknown as CaptionStyle;
}

export interface CaptionPreset {
  name: string;
  style: CaptionStyle;
}

// Spreading over the default keeps the default record's field order.
function preset(name: string, changes: Partial<CaptionStyle>): CaptionPreset {
  return { name, style: { ...DEFAULT_CAPTION_STYLE, emphasisWords: [], ...changes } };
}

export const BUILTIN_PRESETS: readonly CaptionPreset[] = [
  preset("Classic", {}),
  preset("Neon", {
    accentColor: "#22d3ee",
    baseColor: "#ffffff",
    fontFamily: '"Bebas Neue", Impact, sans-serif',
    strokeWidth: 6,
    letterSpacingEm: 0.04,
  }),
  preset("Bold Pink", {
    accentColor: "#ff3d81",
    fontFamily: '"Archivo Black", "Arial Black", sans-serif',
    fontSizePx: 88,
    strokeWidth: 12,
  }),
  preset("Clean", {
    accentColor: "#ffffff",
    baseColor: "#c9c9c9",
    fontFamily: '"Inter Variable", system-ui, sans-serif',
    fontWeight: 800,
    fontSizePx: 72,
    uppercase: false,
    strokeWidth: 4,
    showProgressBar: false,
    showVignette: false,
  }),
];

export interface CaptionFont {
  label: string;
  value: string;
  family: string;
}

export const CAPTION_FONTS: readonly CaptionFont[] = [
  { label: "Anton", value: '"Anton", Impact, sans-serif', family: "Anton" },
  { label: "Bebas Neue", value: '"Bebas Neue", Impact, sans-serif', family: "Bebas Neue" },
  { label: "Archivo Black", value: '"Archivo Black", "Arial Black", sans-serif', family: "Archivo Black" },
  { label: "Oswald", value: '"Oswald Variable", "Oswald", sans-serif', family: "Oswald Variable" },
  { label: "Montserrat", value: '"Montserrat Variable", system-ui, sans-serif', family: "Montserrat Variable" },
  { label: "Inter", value: '"Inter Variable", system-ui, sans-serif', family: "Inter Variable" },
  { label: "Impact", value: "Impact, Haettenschweiler, sans-serif", family: "Impact" },
  { label: "Arial Black", value: '"Arial Black", Arial, sans-serif', family: "Arial Black" },
  { label: "Georgia (serif)", value: 'Georgia, "Times New Roman", serif', family: "Georgia" },
];

interface FontLoader {
  load(font: string, text?: string): Promise<unknown>;
}

// Starts loading every caption face at the regular and the heavy weight, so the first
// drawn frame does not measure with a fallback font. Nothing is awaited.
export function preload_caption_fonts(): void {
  const fonts: FontLoader | undefined =
    typeof document === "undefined" ? undefined : (document as { fonts?: FontLoader }).fonts;
  if (!fonts || typeof fonts.load !== "function") return;
  for (const { family } of CAPTION_FONTS) {
    for (const weight of [400, 900]) {
      try {
        fonts.load(`${weight} 96px "${family}"`, "Ag").catch(() => {});
      } catch {
        // A face the document refuses is simply not preloaded.
      }
    }
  }
}

const NOT_LETTER_OR_NUMBER = /[^\p{L}\p{N}]/gu;

// String.prototype.trim removes exactly the white space and line terminators meant here.
export function normalize_word(text: string): string {
  return text.trim().toLowerCase().replace(NOT_LETTER_OR_NUMBER, "");
}

export function is_emphasised(text: string, style: CaptionStyle): boolean {
  if (style.emphasisWords.length === 0) return false;
  return style.emphasisWords.includes(normalize_word(text));
}

export function emphasised_weight(style: CaptionStyle): number {
  return Math.min(950, style.fontWeight + 50);
}
