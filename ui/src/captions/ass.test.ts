import { describe, expect, it } from "vitest";
import {
  LIBASS_FAMILIES,
  ass_alignment,
  ass_colour,
  ass_escape,
  ass_font_name,
  ass_time,
  ass_word,
  build_ass,
  fast_mode_differences,
  mode_for_duration,
} from "./ass";
import { CAPTION_FONTS, type CaptionStyle, DEFAULT_CAPTION_STYLE } from "./style";
import type { CaptionPhrase } from "./timing";

const HEADER_END = "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
const opts = { width: 1080, height: 1920, families: LIBASS_FAMILIES };
const styleLine = (script: string) => script.split("\n").find((l) => l.startsWith("Style: "));
const dialogues = (script: string) => script.split("\n").filter((l) => l.startsWith("Dialogue: "));

describe("ass helpers", () => {
  it.each([
    ["#ffe14d", 0, "&H004DE1FF"],
    ["#000000", 50, "&H80000000"],
    ["#abc", 0, "&H00CCBBAA"],
    ["#22d3ee", 100, "&HFFEED322"],
  ])("ass_colour(%s, %s) = %s", (c, a, e) => expect(ass_colour(c, a)).toBe(e));

  it.each([
    [1_234_567, "0:20:34.56"],
    [0, "0:00:00.00"],
    [-20, "0:00:00.00"],
    [1999, "0:00:01.99"],
    [36_000_000, "10:00:00.00"],
  ])("ass_time(%s) = %s", (ms, e) => expect(ass_time(ms)).toBe(e));

  it("names the caption fonts as the renderer knows them", () => {
    expect(CAPTION_FONTS.map((f) => ass_font_name(f.value, LIBASS_FAMILIES))).toEqual([
      "Anton",
      "Bebas Neue",
      "Archivo Black",
      "Oswald",
      "Montserrat Thin",
      "Inter",
      "Impact",
      "Arial Black",
      "Georgia",
    ]);
    expect(ass_font_name('"Montserrat Variable", x')).toBe("Montserrat");
    expect(ass_font_name(" 'Foo Bar' ")).toBe("Foo Bar");
    expect(ass_font_name("constructor", LIBASS_FAMILIES)).toBe("constructor");
  });

  it.each([
    ["a\\b{c}", "a\\\u2060b\\{c\\}"],
    ["\\N", "\\\u2060N"],
    ["\\{", "\\\u2060\\{"],
    ["plain", "plain"],
  ])("escapes %j as %j", (text, escaped) => {
    expect(ass_escape(text)).toBe(escaped);
  });
});

describe("build_ass", () => {
  it("writes the header and the default style line", () => {
    const script = build_ass([], DEFAULT_CAPTION_STYLE, opts);
    expect(script.startsWith("[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\nWrapStyle: 2\n")).toBe(
      true,
    );
    expect(styleLine(script)).toBe(
      "Style: Quillet,Anton,96,&H00FFFFFF,&H004DE1FF,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,10,4,5,65,65,0,1",
    );
    expect(script.endsWith(HEADER_END + "\n")).toBe(true);
  });

  it.each([
    [
      { fontWeight: 500 },
      1080,
      1920,
      "Style: Quillet,Anton,96,&H00FFFFFF,&H004DE1FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,10,4,5,65,65,0,1",
    ],
    [
      { fontWeight: 600, letterSpacingEm: 0.04 },
      1080,
      1920,
      "Style: Quillet,Anton,96,&H00FFFFFF,&H004DE1FF,&H00000000,&H80000000,-1,0,0,0,100,100,3.84,0,1,10,4,5,65,65,0,1",
    ],
    [
      { letterSpacingEm: -0.05 },
      1080,
      1920,
      "Style: Quillet,Anton,96,&H00FFFFFF,&H004DE1FF,&H00000000,&H80000000,-1,0,0,0,100,100,-4.8,0,1,10,4,5,65,65,0,1",
    ],
    [
      { letterSpacingEm: -0.00005 },
      1080,
      1920,
      "Style: Quillet,Anton,96,&H00FFFFFF,&H004DE1FF,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,10,4,5,65,65,0,1",
    ],
    [
      {},
      1920,
      1012,
      "Style: Quillet,Anton,51,&H00FFFFFF,&H004DE1FF,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,5,2,5,115,115,0,1",
    ],
    [
      {},
      320,
      240,
      "Style: Quillet,Anton,12,&H00FFFFFF,&H004DE1FF,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,1,1,5,19,19,0,1",
    ],
  ])("style line for %j at %s x %s", (changes, width, height, line) => {
    expect(styleLine(build_ass([], { ...DEFAULT_CAPTION_STYLE, ...changes }, { width, height }))).toBe(line);
  });

  it("rounds the spacing of the exact binary value, ties away from zero", () => {
    const spacing = (em: number, size: number) =>
      styleLine(build_ass([], { ...DEFAULT_CAPTION_STYLE, letterSpacingEm: em, fontSizePx: size }, opts))!.split(
        ",",
      )[13];
    // 0.0201 × 50 is just below 1.005, 0.0335 × 30 just above.
    expect(spacing(0.0201, 50)).toBe("1");
    expect(spacing(0.0335, 30)).toBe("1.01");
    // ±2.375 exactly: away from zero on both sides.
    expect(spacing(0.0475, 50)).toBe("2.38");
    expect(spacing(-0.0475, 50)).toBe("-2.38");
  });

  const phrase: CaptionPhrase = {
    words: [
      { text: "one", start: 1, end: 1.4 },
      { text: "two", start: 1.5, end: 1.9 },
      { text: "three", start: 1.9, end: 2.5 },
    ],
    startMs: 1000,
    endMs: 3000,
  };

  it("writes one event per word start with the word's tags", () => {
    const events = dialogues(build_ass([phrase], DEFAULT_CAPTION_STYLE, opts));
    expect(events.map((l) => l.split(",").slice(1, 3))).toEqual([
      ["0:00:01.00", "0:00:01.50"],
      ["0:00:01.50", "0:00:01.90"],
      ["0:00:01.90", "0:00:03.00"],
    ]);
    const pop = (b: number) =>
      `\\fscx${b}\\fscy${b}\\t(0,90,\\fscx${b + 12}\\fscy${b + 12})\\t(90,220,\\fscx${b}\\fscy${b})`;
    expect(events[1]).toBe(
      "Dialogue: 0,0:00:01.50,0:00:01.90,Quillet,,0,0,0,,{\\pos(540,1651)}" +
        `{\\c&H004DE1FF}ONE {\\c&H004DE1FF${pop(100)}}TWO {\\c&H00FFFFFF}THREE`,
    );
    // At 1.9 s "two" ends and "three" starts: both are active, the end being inclusive.
    expect(events[2]).toContain(`{\\c&H004DE1FF${pop(100)}}TWO {\\c&H004DE1FF${pop(100)}}THREE`);
  });

  it("gives a word starting at its phrase's end no event, and a zero-length phrase none", () => {
    const late: CaptionPhrase = { ...phrase, words: [...phrase.words, { text: "four", start: 3, end: 3.2 }] };
    const events = dialogues(build_ass([late, { ...phrase, endMs: 1000 }], DEFAULT_CAPTION_STYLE, opts));
    expect(events.length).toBe(3);
    expect(events.every((e) => e.endsWith("{\\c&H00FFFFFF}FOUR"))).toBe(true);
    expect(build_ass([late], DEFAULT_CAPTION_STYLE, opts).endsWith("FOUR\n")).toBe(true);
  });

  it.each([
    [
      "active word of the default style",
      DEFAULT_CAPTION_STYLE,
      "hello",
      0,
      "{\\c&H004DE1FF\\fscx100\\fscy100\\t(0,90,\\fscx112\\fscy112)\\t(90,220,\\fscx100\\fscy100)}HELLO",
    ],
    [
      "emphasised active word",
      { ...DEFAULT_CAPTION_STYLE, emphasisWords: ["hello"] },
      "Hello!",
      0,
      "{\\c&H004DE1FF\\fscx108\\fscy108\\t(0,90,\\fscx120\\fscy120)\\t(90,220,\\fscx108\\fscy108)\\b1}HELLO!",
    ],
    [
      "emphasised unspoken word, no pop",
      { ...DEFAULT_CAPTION_STYLE, emphasisWords: ["hello"], wordPop: false, uppercase: false },
      "hello",
      -1,
      "{\\c&H00FFFFFF\\fscx108\\fscy108\\b1}hello",
    ],
    [
      "braces and backslashes",
      { ...DEFAULT_CAPTION_STYLE, uppercase: false },
      "{\\b1}x",
      500,
      "{\\c&H004DE1FF}\\{\\\u2060b1\\}x",
    ],
  ])("ass_word: %s", (_name, style, text, at, expected) => {
    expect(ass_word({ text, start: 0, end: 0.2 }, at, style as CaptionStyle)).toBe(expected);
  });

  it.each([
    [{}, "{\\pos(540,1651)}", 5],
    [{ position: "top" }, "{\\pos(540,326)}", 5],
    [{ position: "center" }, "{\\pos(540,960)}", 5],
    [{ position: "custom", align: "left", customYPct: 30 }, "{\\pos(65,576)}", 4],
    [{ position: "custom", align: "right" }, "{\\pos(1015,960)}", 6],
    [{ position: "custom", align: "center" }, "{\\pos(540,960)}", 5],
  ])("anchor for %j", (changes, anchor, alignment) => {
    const style = { ...DEFAULT_CAPTION_STYLE, ...changes } as CaptionStyle;
    expect(dialogues(build_ass([phrase], style, opts))[0]).toContain(anchor);
    expect(ass_alignment(style)).toBe(alignment);
  });
});

describe("export mode and fast-mode notes", () => {
  it.each([
    [90, "exact"],
    [90.5, "fast"],
    [undefined, "exact"],
    [NaN, "exact"],
    [10, "exact"],
  ])("mode_for_duration(%s) = %s", (d, m) => expect(mode_for_duration(d)).toBe(m));

  it.each([
    [0.28, true, ["the word pop is eased slightly differently"]],
    [0.26, false, ["word spacing falls back to a normal space"]],
    [0.3, false, []],
    [0.24, true, ["the word pop is eased slightly differently", "word spacing falls back to a normal space"]],
    [0.32, false, ["word spacing falls back to a normal space"]],
  ])("spacing %s, pop %s", (wordSpacingEm, wordPop, notes) => {
    expect(fast_mode_differences({ ...DEFAULT_CAPTION_STYLE, wordSpacingEm, wordPop })).toEqual(notes);
  });
});
