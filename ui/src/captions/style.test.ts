import { afterEach, describe, expect, it, vi } from "vitest";
import {
  BUILTIN_PRESETS,
  CAPTION_FONTS,
  type CaptionStyle,
  complete_style,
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

// What a shared project file could hold to reach the fast export's ffmpeg filter graph.
const GRAPH_PAYLOAD =
  "#ff0000:d=1,nullsink;nullsrc=s=2x2:d=0.1,metadata=mode=print:file=/some/path,nullsink;color=c=0xff0000";

describe("complete_style", () => {
  const bad: [keyof CaptionStyle, unknown][] = [
    ["accentColor", GRAPH_PAYLOAD],
    ["accentColor", "#ff0000;"],
    ["accentColor", "#ff0000[x]"],
    ["accentColor", "#ff0000,a"],
    ["accentColor", "#ff0000'"],
    ["accentColor", "#ff0000\\"],
    ["accentColor", "#ff0000\n"],
    ["accentColor", "ff0000"],
    ["accentColor", "#ff00"],
    ["accentColor", "#gggggg"],
    ["accentColor", "red"],
    ["baseColor", "##ffffff"],
    ["strokeColor", 0xff0000],
    ["fontFamily", "Comic Sans MS"],
    ["fontFamily", '"Anton"\nDialogue: 0,0:00:00.00,9:00:00.00,Quillet,,0,0,0,,x'],
    ["position", "middle"],
    ["align", "justify"],
    ["fontSizePx", -96],
    ["fontSizePx", 161],
    ["fontSizePx", Number.NaN],
    ["fontSizePx", "96"],
    ["fontWeight", 1000],
    ["customYPct", 101],
    ["strokeWidth", Number.POSITIVE_INFINITY],
    ["letterSpacingEm", 50],
    ["letterSpacingEm", -0.06],
    ["wordSpacingEm", -1],
    ["uppercase", "yes"],
    ["emphasisWords", ["ok", 3]],
    ["emphasisWords", "ok"],
    ["showProgressBar", 1],
  ];
  it.each(bad)("gives %s the default in place of %j", (key, value) => {
    const style = complete_style({ ...BUILTIN_PRESETS[1].style, [key]: value });
    expect(style[key]).toEqual(DEFAULT_CAPTION_STYLE[key]);
    // The other fields stay as read.
    expect({ ...style, [key]: null }).toEqual({ ...BUILTIN_PRESETS[1].style, [key]: null });
  });

  it.each([
    ["#FFE14D", "#ffe14d"],
    ["#abc", "#aabbcc"],
    ["#ABC", "#aabbcc"],
    ["#000000", "#000000"],
  ])("takes the colour %j as %j", (given, kept) => {
    expect(complete_style({ ...DEFAULT_CAPTION_STYLE, accentColor: given }).accentColor).toBe(kept);
  });

  it("keeps every value inside the panel's ranges, the ends included", () => {
    const edges = {
      ...DEFAULT_CAPTION_STYLE,
      fontWeight: 100,
      fontSizePx: 160,
      customYPct: 0,
      strokeWidth: 24,
      letterSpacingEm: -0.05,
      wordSpacingEm: 1,
      position: "custom" as const,
      align: "right" as const,
      fontFamily: CAPTION_FONTS[8].value,
      emphasisWords: ["never"],
    };
    expect(complete_style(edges)).toEqual(edges);
    for (const p of BUILTIN_PRESETS) expect(complete_style(p.style)).toEqual(p.style);
  });

  it("fills a missing or unreadable style from the default, keeping the field order", () => {
    for (const given of [undefined, null, 3, "style", [], {}]) {
      const style = complete_style(given);
      expect(style).toEqual(DEFAULT_CAPTION_STYLE);
      expect(Object.keys(style)).toEqual(Object.keys(DEFAULT_CAPTION_STYLE));
      expect(style.emphasisWords).not.toBe(DEFAULT_CAPTION_STYLE.emphasisWords);
    }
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
