import { afterEach, describe, expect, it, vi } from "vitest";
import {
  BUILTIN_PRESETS,
  CAPTION_FONTS,
  DEFAULT_CAPTION_STYLE,
  emphasised_weight,
  is_emphasised,
  normalize_word,
  preload_caption_fonts,
} from "./style";

describe("style record and presets", () => {
  it("has the 17 fields in their order", () => {
    expect(Object.keys(DEFAULT_CAPTION_STYLE)).toEqual([
      "accentColor",
      "baseColor",
      "fontFamily",
      "fontWeight",
      "fontSizePx",
      "position",
      "customYPct",
      "align",
      "uppercase",
      "strokeWidth",
      "strokeColor",
      "letterSpacingEm",
      "wordSpacingEm",
      "wordPop",
      "emphasisWords",
      "showProgressBar",
      "showVignette",
    ]);
    expect(DEFAULT_CAPTION_STYLE.fontFamily).toBe('"Anton", Impact, sans-serif');
  });

  it("builds each preset from the default record, keeping the field order", () => {
    expect(BUILTIN_PRESETS.map((p) => p.name)).toEqual(["Classic", "Neon", "Bold Pink", "Clean"]);
    for (const p of BUILTIN_PRESETS) expect(Object.keys(p.style)).toEqual(Object.keys(DEFAULT_CAPTION_STYLE));
    expect(BUILTIN_PRESETS[0].style).toEqual(DEFAULT_CAPTION_STYLE);
    const clean = BUILTIN_PRESETS[3].style;
    expect(clean).toEqual({
      accentColor: "#ffffff",
      baseColor: "#c9c9c9",
      fontFamily: '"Inter Variable", system-ui, sans-serif',
      fontWeight: 800,
      fontSizePx: 72,
      position: "bottom",
      customYPct: 50,
      align: "center",
      uppercase: false,
      strokeWidth: 4,
      strokeColor: "#000000",
      letterSpacingEm: 0,
      wordSpacingEm: 0.28,
      wordPop: true,
      emphasisWords: [],
      showProgressBar: false,
      showVignette: false,
    });
    // A preset's list is its own: editing one never reaches the default.
    expect(BUILTIN_PRESETS[1].style.emphasisWords).not.toBe(DEFAULT_CAPTION_STYLE.emphasisWords);
  });

  it("lists the nine caption fonts", () => {
    expect(CAPTION_FONTS.map((f) => f.family)).toEqual([
      "Anton",
      "Bebas Neue",
      "Archivo Black",
      "Oswald Variable",
      "Montserrat Variable",
      "Inter Variable",
      "Impact",
      "Arial Black",
      "Georgia",
    ]);
  });
});

describe("normalize_word and emphasis", () => {
  it.each([
    ["NEVER!", "never"],
    [" never, ", "never"],
    ["Don't", "dont"],
    ["½", "½"],
    ["🎉", ""],
    ["—", ""],
    ["\u2028\uFEFF\tMüller\u00A0", "müller"],
    ["ÉCOLE", "école"],
    ["e\u0301", "e"],
    ["a b", "ab"],
  ])("normalize_word(%j) = %j", (text, expected) => {
    expect(normalize_word(text)).toBe(expected);
  });

  const style = (emphasisWords: string[], fontWeight = 900) => ({
    ...DEFAULT_CAPTION_STYLE,
    emphasisWords,
    fontWeight,
  });

  it.each([
    ["Never!", ["never"], true],
    ["never", ["Never"], false],
    ["dont", ["don't"], false],
    ["well-known", ["well-known"], false],
    ["ice cream", ["ice cream"], false],
    ["🎉", [], false],
    ["🎉", [""], true],
    ["hello", [], false],
  ])("%j with %j emphasised: %s", (text, list, expected) => {
    expect(is_emphasised(text, style(list))).toBe(expected);
  });

  it("caps the emphasised weight at 950", () => {
    expect(emphasised_weight(DEFAULT_CAPTION_STYLE)).toBe(950);
    expect(emphasised_weight(BUILTIN_PRESETS[3].style)).toBe(850);
  });
});

describe("preload_caption_fonts", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("does nothing without a font-loading interface", () => {
    vi.stubGlobal("document", {});
    expect(() => preload_caption_fonts()).not.toThrow();
  });

  it("asks for every face at 400 and 900, ignoring failures", async () => {
    const load = vi.fn((font: string) =>
      font.includes("Impact") ? Promise.reject(new Error("no")) : Promise.resolve([]),
    );
    vi.stubGlobal("document", { fonts: { load } });
    preload_caption_fonts();
    expect(load).toHaveBeenCalledTimes(18);
    expect(load.mock.calls[0]).toEqual(['400 96px "Anton"', "Ag"]);
    expect(load.mock.calls[1]).toEqual(['900 96px "Anton"', "Ag"]);
    expect(load.mock.calls[17]).toEqual(['900 96px "Georgia"', "Ag"]);
    await Promise.resolve();
  });
});
