import { describe, expect, it } from "vitest";
import {
  LIBASS_FAMILIES,
  ass_alignment,
  ass_colour,
  ass_escape,
  ass_face,
  ass_family,
  ass_pop,
  ass_time,
  ass_word,
  build_ass,
  fast_mode_differences,
  mode_for_duration,
} from "./ass";
import { word_render_state } from "./animation";
import { BUILTIN_PRESETS, CAPTION_FONTS, type CaptionStyle, DEFAULT_CAPTION_STYLE, is_emphasised } from "./style";
import type { CaptionPhrase } from "./timing";

const HEADER_END = "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
const opts = { width: 1080, height: 1920, families: LIBASS_FAMILIES };
const style_line = (script: string) => script.split("\n").find((l) => l.startsWith("Style: "));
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

  it("names the shipped face nearest the weight, other families as the style gives them", () => {
    expect(CAPTION_FONTS.map((f) => ass_face(f.value, 900, LIBASS_FAMILIES).name)).toEqual([
      "Anton Regular",
      "Bebas Neue Regular",
      "Archivo Black Regular",
      "Oswald Bold",
      "Montserrat Black",
      "Inter Black",
      "Impact",
      "Arial Black",
      "Georgia",
    ]);
    const montserrat = CAPTION_FONTS[4].value;
    expect([100, 400, 650, 950].map((w) => ass_face(montserrat, w, LIBASS_FAMILIES).name)).toEqual([
      "Montserrat Thin",
      "Montserrat Regular",
      "Montserrat Bold",
      "Montserrat Black",
    ]);
    expect(ass_face(montserrat, 900).name).toBe("Montserrat");
    expect(ass_family('"Montserrat Variable", x')).toBe("Montserrat");
    expect(ass_family(" 'Foo Bar' ")).toBe("Foo Bar");
    expect(ass_face("constructor", 400, LIBASS_FAMILIES).name).toBe("constructor");
  });

  it.each([
    ["a\\b{c}", "a\\\u2060b\\{c\\}"],
    ["\\N", "\\\u2060N"],
    ["\\{", "\\\u2060\\{"],
    ["plain", "plain"],
    ["a\nDialogue: 0,x\r[Fonts]", "a Dialogue: 0,x [Fonts]"],
    ["tab\there\u0000", "tab here "],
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
    expect(style_line(script)).toBe(
      "Style: Quillet,Anton Regular,166.41,&H00FFFFFF,&H004DE1FF,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,5,4,2,65,65,0,1",
    );
    expect(script.endsWith(HEADER_END + "\n")).toBe(true);
  });

  // libass fills the Fontsize with winAscent + winDescent: Anton's 3550 of 2048 units per em,
  // Bebas Neue's 1300 of 1000, Archivo Black's 1347, Inter's 2929 of 2048, Montserrat's 1562.
  it.each([
    ["Classic", {}, "Anton Regular", "166.41"],
    ["Neon", {}, "Bebas Neue Regular", "124.8"],
    ["Bold Pink", {}, "Archivo Black Regular", "118.54"],
    ["Clean", {}, "Inter ExtraBold", "102.97"],
    ["Classic", { fontFamily: CAPTION_FONTS[4].value }, "Montserrat Black", "149.95"],
  ])("sizes %s %j so that its em is the preview's", (preset, change, name, fontsize) => {
    const style = { ...BUILTIN_PRESETS.find((p) => p.name === preset)!.style, ...change };
    expect(
      style_line(build_ass([], style, opts))!
        .split(",")
        .slice(1, 3),
    ).toEqual([name, fontsize]);
  });

  it.each([
    [
      { fontWeight: 500 },
      1080,
      1920,
      "Style: Quillet,Anton,96,&H00FFFFFF,&H004DE1FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,5,4,2,65,65,0,1",
    ],
    [
      { fontWeight: 600, letterSpacingEm: 0.04 },
      1080,
      1920,
      "Style: Quillet,Anton,96,&H00FFFFFF,&H004DE1FF,&H00000000,&H80000000,-1,0,0,0,100,100,3.84,0,1,5,4,2,65,65,0,1",
    ],
    [
      { letterSpacingEm: -0.05 },
      1080,
      1920,
      "Style: Quillet,Anton,96,&H00FFFFFF,&H004DE1FF,&H00000000,&H80000000,-1,0,0,0,100,100,-4.8,0,1,5,4,2,65,65,0,1",
    ],
    [
      { letterSpacingEm: -0.00005 },
      1080,
      1920,
      "Style: Quillet,Anton,96,&H00FFFFFF,&H004DE1FF,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,5,4,2,65,65,0,1",
    ],
    [
      {},
      1920,
      1012,
      "Style: Quillet,Anton,50.6,&H00FFFFFF,&H004DE1FF,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,2.64,2,2,115,115,0,1",
    ],
    [
      {},
      320,
      240,
      "Style: Quillet,Anton,12,&H00FFFFFF,&H004DE1FF,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,0.63,1,2,19,19,0,1",
    ],
  ])("style line for %j at %s x %s", (changes, width, height, line) => {
    expect(style_line(build_ass([], { ...DEFAULT_CAPTION_STYLE, ...changes }, { width, height }))).toBe(line);
  });

  // libass draws its outline wholly outside the glyphs; the preview shows half its stroke there.
  it.each([
    [0, 1920, "0"],
    [1, 1920, "0.5"],
    [12, 1920, "6"],
    [24, 1920, "12"],
    [12, 1080, "3.38"],
    [7, 1080, "1.97"],
  ])("writes an outline of half the stroke width %s at a height of %s", (strokeWidth, height, outline) => {
    const line = style_line(build_ass([], { ...DEFAULT_CAPTION_STYLE, strokeWidth }, { width: 1080, height }))!;
    expect(line.split(",")[16]).toBe(outline);
  });

  it("rounds the spacing of the exact binary value, ties away from zero", () => {
    const spacing = (em: number, size: number) =>
      style_line(build_ass([], { ...DEFAULT_CAPTION_STYLE, letterSpacingEm: em, fontSizePx: size }, opts))!.split(
        ",",
      )[13];
    // Spacing is in pixels of the frame: em × letter spacing, whatever the face's Fontsize.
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

  it("writes one event per word start with the word's tags, the spaces widened to the gap", () => {
    const events = dialogues(build_ass([phrase], DEFAULT_CAPTION_STYLE, opts));
    expect(events.map((l) => l.split(",").slice(1, 3))).toEqual([
      ["0:00:01.00", "0:00:01.50"],
      ["0:00:01.50", "0:00:01.90"],
      ["0:00:01.90", "0:00:03.00"],
    ]);
    const pop = (i: number, a: number) => ass_pop(phrase.words[i], a, 100);
    // Anton's space is 0.234 em (22.5 px), the gap 0.28 em (26.88 px).
    const gap = "{\\fscx119.47} ";
    expect(events[1]).toBe(
      "Dialogue: 0,0:00:01.50,0:00:01.90,Quillet,,0,0,0,,{\\pos(540,1673)}" +
        `{\\r\\c&H004DE1FF}ONE${gap}{\\r\\c&H004DE1FF${pop(1, 1500)}}TWO${gap}{\\r\\c&H00FFFFFF}THREE`,
    );
    // At 1.9 s "two" ends and "three" starts: both are active, the end being inclusive.
    expect(events[2]).toContain(`{\\r\\c&H004DE1FF${pop(1, 1900)}}TWO${gap}{\\r\\c&H004DE1FF${pop(2, 1900)}}THREE`);
    // Without a shipped face the space is the font's own.
    const plain = dialogues(build_ass([phrase], { ...DEFAULT_CAPTION_STYLE, fontFamily: "Impact" }, opts));
    expect(plain[0]).toContain("ONE {\\r");
  });

  // The scale libass draws at `t` ms into the event: each \t eases linearly from the scale
  // before it to its own, in the order written.
  function libassScale(tags: string, t: number): number {
    let scale = Number(/^\\fscx([\d.]+)/.exec(tags)![1]);
    for (const m of tags.matchAll(/\\t\((\d+),(\d+),\\fscx([\d.]+)\\fscy([\d.]+)\)/g)) {
      const [t1, t2, to] = [Number(m[1]), Number(m[2]), Number(m[3])];
      expect(m[4]).toBe(m[3]);
      const k = t < t1 ? 0 : t >= t2 ? 1 : (t - t1) / (t2 - t1);
      scale += (to - scale) * k;
    }
    return scale;
  }

  it.each([
    ["an event at its start", { text: "one", start: 1, end: 1.6 }, 1000, DEFAULT_CAPTION_STYLE],
    [
      "an emphasised word",
      { text: "one", start: 1, end: 1.6 },
      1000,
      { ...DEFAULT_CAPTION_STYLE, emphasisWords: ["one"] },
    ],
    ["a start between centiseconds", { text: "one", start: 1.015, end: 1.6 }, 1015, DEFAULT_CAPTION_STYLE],
    ["an event during its pop", { text: "one", start: 1, end: 1.6 }, 1090, DEFAULT_CAPTION_STYLE],
    ["an event at its end", { text: "one", start: 1, end: 1.6 }, 1600, DEFAULT_CAPTION_STYLE],
    ["a word shorter than its pop", { text: "one", start: 1, end: 1.2 }, 1000, DEFAULT_CAPTION_STYLE],
  ])("pops %s as the exact export does at every frame, then rests until its end", (_, word, a, style) => {
    const b = is_emphasised(word.text, style) ? 108 : 100;
    const tags = ass_pop(word, a, b);
    const eventStart = Math.floor(a / 10) * 10;
    for (let frame = 0; frame < 30; frame++) {
      const t = 1000 + (frame * 1000) / 30;
      if (t < a) continue;
      const want = 100 * word_render_state(word, style, t).scale;
      expect(libassScale(tags, Math.floor(t) - eventStart), `frame ${frame}, ${t} ms`).toBeCloseTo(want, 1);
    }
  });

  it("gives a word starting at its phrase's end no event, and a zero-length phrase none", () => {
    const late: CaptionPhrase = { ...phrase, words: [...phrase.words, { text: "four", start: 3, end: 3.2 }] };
    const events = dialogues(build_ass([late, { ...phrase, endMs: 1000 }], DEFAULT_CAPTION_STYLE, opts));
    expect(events.length).toBe(3);
    expect(events.every((e) => e.endsWith("{\\r\\c&H00FFFFFF}FOUR"))).toBe(true);
    expect(build_ass([late], DEFAULT_CAPTION_STYLE, opts).endsWith("FOUR\n")).toBe(true);
  });

  it.each([
    [
      "active word of the default style",
      DEFAULT_CAPTION_STYLE,
      "hello",
      0,
      `{\\r\\c&H004DE1FF${ass_pop({ text: "hello", start: 0, end: 0.2 }, 0, 100)}}HELLO`,
    ],
    [
      "emphasised active word",
      { ...DEFAULT_CAPTION_STYLE, emphasisWords: ["hello"] },
      "Hello!",
      0,
      `{\\r\\c&H004DE1FF${ass_pop({ text: "Hello!", start: 0, end: 0.2 }, 0, 108)}\\b1}HELLO!`,
    ],
    [
      "emphasised unspoken word, no pop",
      { ...DEFAULT_CAPTION_STYLE, emphasisWords: ["hello"], wordPop: false, uppercase: false },
      "hello",
      -1,
      "{\\r\\c&H00FFFFFF\\fscx108\\fscy108\\b1}hello",
    ],
    [
      "braces and backslashes",
      { ...DEFAULT_CAPTION_STYLE, uppercase: false },
      "{\\b1}x",
      500,
      "{\\r\\c&H004DE1FF}\\{\\\u2060b1\\}x",
    ],
    // e + U+0301 is composed into one letter, which libass draws as one glyph.
    ["combining accent", DEFAULT_CAPTION_STYLE, "cafe\u0301", 500, "{\\r\\c&H004DE1FF}CAF\u00c9"],
  ])("ass_word: %s", (_name, style, text, at, expected) => {
    expect(ass_word({ text, start: 0, end: 0.2 }, at, style as CaptionStyle)).toBe(expected);
  });

  // The line's bottom is anchored: the preview's baseline (its 1.05 em row placed by the
  // position, Anton's hhea ascent 1.176 em and descent 0.329 em centred in it) plus the
  // descent libass gives the line (winDescent, 0.329 em). The default: 1651.2 − 50.4 + 40.66
  // + 31.59.
  it.each([
    [{}, "{\\pos(540,1673)}", 2],
    [{ position: "top" }, "{\\pos(540,353)}", 2],
    [{ position: "center" }, "{\\pos(540,1032)}", 2],
    [{ position: "custom", align: "left", customYPct: 30 }, "{\\pos(65,648)}", 1],
    [{ position: "custom", align: "right" }, "{\\pos(1015,1032)}", 3],
    [{ position: "custom", align: "center" }, "{\\pos(540,1032)}", 2],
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

  const SPACING = "word spacing falls back to a normal space";
  it.each([
    ["Impact", 0.28, true, ["the words beside a popping word move aside as it grows"]],
    ["Impact", 0.26, false, [SPACING]],
    ["Impact", 0.3, false, []],
    ["Impact", 0.24, true, ["the words beside a popping word move aside as it grows", SPACING]],
    ["Impact", 0.32, false, [SPACING]],
    // A shipped face keeps the gap.
    ['"Anton", Impact, sans-serif', 0.5, false, []],
  ])("%s, spacing %s, pop %s", (fontFamily, wordSpacingEm, wordPop, notes) => {
    expect(fast_mode_differences({ ...DEFAULT_CAPTION_STYLE, fontFamily, wordSpacingEm, wordPop })).toEqual(notes);
  });

  const OUTLINE = "emoji are drawn in outline";
  it.each([
    ["😀", [OUTLINE]],
    ["👩\u200d👩\u200d👧", [OUTLINE, "a joined emoji such as a family shows each of its people"]],
    ["\u{1F1EB}\u{1F1F7}", [OUTLINE, "a flag shows as its two letters"]],
    ["👍\u{1F3FD}", [OUTLINE, "skin tones are left out"]],
    ["\u2764\ufe0f", [OUTLINE]],
    ["1\ufe0f\u20e3", [OUTLINE]],
    ["©", []],
    ["½", []],
    ["cafe\u0301", []],
  ])("names emoji for the words %j: %j", (text, expected) => {
    const phrases = [
      {
        words: [
          { text: "so", start: 0, end: 1 },
          { text, start: 1, end: 2 },
        ],
        startMs: 0,
        endMs: 2000,
      },
    ];
    const notes = fast_mode_differences({ ...DEFAULT_CAPTION_STYLE, wordPop: false }, phrases);
    expect(notes).toEqual(expected);
  });

  // What the outline face can draw, in that face: joiners, presentation selectors and tones
  // left out, and the word's own face again after them.
  const outline = (run: string, back = "") => `{\\fnSymbola}${run}{\\fn${back}}`;
  it.each([
    ["👩\u200d👩\u200d👧", outline("👩👩👧")],
    ["\u{1F1EB}\u{1F1F7}", outline("\u{1F1EB}\u{1F1F7}")],
    ["👍\u{1F3FD}", outline("👍")],
    ["1\ufe0f\u20e3", "1" + outline("\u20e3")],
    ["\u2764\ufe0f", outline("\u2764")],
    ["caf\u00e9", "caf\u00e9"],
    ["\u00a9\u2122", "\u00a9\u2122"],
  ])("writes %j as %j", (text, written) => {
    expect(ass_word({ text, start: 0, end: 1 }, 2000, { ...DEFAULT_CAPTION_STYLE, uppercase: false })).toBe(
      `{\\r\\c${ass_colour(DEFAULT_CAPTION_STYLE.accentColor)}}${written}`,
    );
  });
});

describe("words of other scripts", () => {
  const RLI = "\u2067";
  const LRI = "\u2066";
  const PDI = "\u2069";
  const spokenAt = (texts: string[]): CaptionPhrase => ({
    words: texts.map((text, i) => ({ text, start: 1 + 0.5 * i, end: 1.3 + 0.5 * i })),
    startMs: 1000,
    endMs: 1000 + 500 * texts.length,
  });
  // The words of an event from the left of the line, each with its tags.
  const written = (event: string) =>
    [...event.replace(/^.*?\}/, "").matchAll(/\{\\r([^}]*)\}([^{]*)/g)]
      .map((m) => ({ tags: m[1], text: m[2] }))
      .filter((w) => w.text.trim() !== "");

  it("writes a right-to-left phrase's words from the left, each isolated, the spoken one lit where it stands", () => {
    const events = dialogues(build_ass([spokenAt(["שלום", "לכל", "העולם"])], DEFAULT_CAPTION_STYLE, opts));
    // The first event: only the first word, the rightmost, has begun.
    const words = written(events[1]);
    expect(words.map((w) => w.text)).toEqual([RLI + "העולם" + PDI, RLI + "לכל" + PDI, RLI + "שלום" + PDI]);
    expect(words.map((w) => w.tags.startsWith("\\c&H004DE1FF"))).toEqual([false, true, true]);
    expect(words[1].tags).toContain("\\t(");
    expect(words[2].tags).not.toContain("\\t(");
  });

  it("keeps a Latin name and digits in their own run inside an Arabic line", () => {
    const events = dialogues(build_ass([spokenAt(["اشترى", "iPhone", "15", "اليوم"])], DEFAULT_CAPTION_STYLE, opts));
    expect(written(events[0]).map((w) => w.text)).toEqual(["اليوم", "IPHONE", "15", "اشترى"].map((t) => RLI + t + PDI));
  });

  it("isolates the words of a left-to-right line only when they stand out of typed order", () => {
    const plain = dialogues(build_ass([spokenAt(["नमस्ते", "दुनिया"])], DEFAULT_CAPTION_STYLE, opts));
    expect(plain[0]).not.toMatch(/[\u2066-\u2069]/);
    const mixed = dialogues(build_ass([spokenAt(["say", "مرحبا", "بكم"])], DEFAULT_CAPTION_STYLE, opts));
    expect(written(mixed[0]).map((w) => w.text)).toEqual([LRI + "SAY" + PDI, LRI + "بكم" + PDI, LRI + "مرحبا" + PDI]);
  });

  it.each([
    // At 1920 rows the caption em is 96 px; libass fills the size with winAscent + winDescent.
    ["Hebrew", "שלום", DEFAULT_CAPTION_STYLE, "\\fnNoto Sans Hebrew Bold\\fs130.56\\b1\\fsp0"],
    ["Arabic", "مرحبا", DEFAULT_CAPTION_STYLE, "\\fnNoto Sans Arabic Bold\\fs202.75\\b1\\fsp0"],
    ["Devanagari", "नमस्ते", DEFAULT_CAPTION_STYLE, "\\fnNoto Sans Devanagari Bold\\fs125.18\\b1\\fsp0"],
    ["Thai, letter-spaced", "สวัสดี", BUILTIN_PRESETS[1].style, "\\fnNoto Sans Thai Bold\\fs145.06\\b1\\fsp0"],
    // The web view takes the regular face up to weight 500, as libass then must.
    [
      "Bengali at 500",
      "বাংলা",
      { ...DEFAULT_CAPTION_STYLE, fontWeight: 500 },
      "\\fnNoto Sans Bengali Regular\\fs127.2\\b0\\fsp0",
    ],
    [
      "Tamil at 550",
      "தமிழ்",
      { ...DEFAULT_CAPTION_STYLE, fontWeight: 550 },
      "\\fnNoto Sans Tamil Bold\\fs119.04\\b1\\fsp0",
    ],
  ])("draws a %s word whole in its script's face at the caption size", (_name, text, style, tags) => {
    const [event] = dialogues(build_ass([spokenAt([text, "go"])], style as CaptionStyle, opts));
    const [word, latin] = written(event).sort((a) => (a.text.includes("GO") ? 1 : -1));
    expect(word.tags).toContain(tags);
    // The Latin word keeps the style's face and letter spacing.
    expect(latin.tags).not.toContain("\\fn");
    expect(latin.tags).not.toContain("\\fsp");
  });

  it("goes back to a word's script face after a pictograph in it", () => {
    const [event] = dialogues(build_ass([spokenAt(["שלום👍", "go"])], DEFAULT_CAPTION_STYLE, opts));
    expect(event).toContain("שלום{\\fnSymbola}👍{\\fnNoto Sans Hebrew Bold}");
  });

  it("starts the gap after a word in a script face from the style, in the main face", () => {
    const [event] = dialogues(build_ass([spokenAt(["go", "שלום", "now"])], DEFAULT_CAPTION_STYLE, opts));
    expect(event).toMatch(/GO\{\\fscx119\.47\} \{\\r.*שלום\{\\r\\fscx119\.47\} \{\\r/);
  });

  it("sets an Arabic line's end below the baseline by its face's deeper descent", () => {
    const y = (texts: string[]) =>
      Number(/\\pos\(\d+,(\d+)\)/.exec(dialogues(build_ass([spokenAt(texts)], DEFAULT_CAPTION_STYLE, opts))[0])![1]);
    expect(y(["مرحبا", "بكم"])).toBeGreaterThan(y(["one", "two"]));
  });
});
