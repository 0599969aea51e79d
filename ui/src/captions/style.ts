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

// A style read from a file (a project, the presets), which may be older or hand-edited:
// every field that is missing or of the wrong type takes the default's value.
export function complete_style(value: unknown): CaptionStyle {
  const given = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const out: Record<string, unknown> = {};
  for (const [key, fallback] of Object.entries(DEFAULT_CAPTION_STYLE)) {
    const v = given[key];
    const fits = Array.isArray(fallback)
      ? Array.isArray(v) && v.every((x) => typeof x === "string")
      : typeof v === typeof fallback && (typeof v !== "number" || Number.isFinite(v));
    out[key] = fits ? v : fallback;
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
