import { describe, expect, it } from "vitest";
import {
  type Word,
  apply_line_edit,
  composition_frames,
  group_phrases,
  group_transcript_lines,
  ms_to_frames,
  to_ms,
} from "./timing";

const w = (text: string, start: number, end: number): Word => ({ text, start, end });
const texts = (groups: { words: Word[] }[]) => groups.map((g) => g.words.map((x) => x.text));

describe("to_ms and ms_to_frames", () => {
  it.each([
    [0.0025, 3],
    [0.5005, 500],
    [1.5, 1500],
    [-0.0025, -2],
  ])("to_ms(%s) = %s", (s, ms) => expect(to_ms(s)).toBe(ms));

  it("divides before multiplying and rounds halves up", () => {
    expect(ms_to_frames(250, 30)).toBe(8);
    expect(ms_to_frames(10250, 30)).toBe(308);
  });
});

describe("group_phrases", () => {
  it("closes phrases at three words or at a break character", () => {
    const words = [w("Hello,", 0, 0.4), w("world", 0.5, 0.8), w("again", 0.9, 1.2), w("friend", 1.3, 1.6)];
    expect(texts(group_phrases(words))).toEqual([["Hello,"], ["world", "again", "friend"]]);
  });

  it.each([
    ["em dash", "wait\u2014", true],
    ["en dash", "wait\u2013", true],
    ["hyphen", "wait-", false],
    ["full stop with trailing space", "Hi. ", true],
    ["semicolon", "so;", true],
  ])("a word ending with %s closes: %s", (_name, text, closes) => {
    const phrases = group_phrases([w(text, 0, 1), w("next", 1, 2)]);
    expect(phrases.length).toBe(closes ? 2 : 1);
  });

  it("trims, drops empty and non-finite words, sorts by start, and leaves the input alone", () => {
    const words = [w(" late ", 3, 4), w("   ", 0, 1), w("nan", NaN, 1), w("inf", 0, Infinity), w("early", 1, 2)];
    const copy = JSON.parse(JSON.stringify(words));
    const phrases = group_phrases(words);
    expect(texts(phrases)).toEqual([["early", "late"]]);
    expect(phrases[0]).toMatchObject({ startMs: 1000, endMs: 4000 });
    expect(JSON.stringify(words)).toBe(JSON.stringify(copy));
  });

  it("keeps a phrase through a silence and cuts one that overlaps the next", () => {
    const phrases = group_phrases([w("a.", 0, 1), w("b.", 3, 4), w("c.", 3.5, 5)]);
    expect(phrases.map((p) => [p.startMs, p.endMs])).toEqual([
      [0, 3000],
      [3000, 3500],
      [3500, 5000],
    ]);
  });

  it("gives a phrase whose successor starts in the same millisecond zero length", () => {
    const phrases = group_phrases([w("a.", 1, 2), w("b", 1.0004, 2)]);
    expect(phrases.map((p) => [p.startMs, p.endMs])).toEqual([
      [1000, 1000],
      [1000, 2000],
    ]);
  });

  it("takes the end of the last word in start order, not the latest end", () => {
    expect(group_phrases([w("long", 0, 5), w("short", 1, 2)])[0].endMs).toBe(2000);
  });

  it.each([1, 0, -3])("with maxWordsPerPhrase %s every word stands alone", (max) => {
    expect(group_phrases([w("a", 0, 1), w("b", 1, 2)], { maxWordsPerPhrase: max }).length).toBe(2);
  });

  it("gives nothing for no words", () => {
    expect(group_phrases([])).toEqual([]);
    expect(group_transcript_lines([])).toEqual([]);
  });
});

describe("composition_frames", () => {
  it.each([
    [[], undefined, 8],
    [[], NaN, 8],
    [[{ words: [], startMs: 0, endMs: 9000 }], 10, 308],
    [[{ words: [], startMs: 0, endMs: 12000 }], 10, 368],
  ])("case %#", (phrases, duration, frames) => {
    expect(composition_frames(phrases, 30, duration)).toBe(frames);
  });
});

describe("group_transcript_lines", () => {
  it("splits 13 words into 12 and 1, and ends a line at a sentence end", () => {
    const words = Array.from({ length: 13 }, (_, i) => w(`w${i}`, i, i + 0.5));
    expect(group_transcript_lines(words).map((l) => [l.start, l.end])).toEqual([
      [0, 11],
      [12, 12],
    ]);
    const lines = group_transcript_lines([w("Mr.", 0, 1), w("Smith", 1, 2)]);
    expect(lines.map((l) => l.text)).toEqual(["Mr.", "Smith"]);
  });

  it("keeps white-space words as empty pieces and the stored words untouched", () => {
    const words = [w("a", 0.0025, 1), w("  ", 1, 2), w(" b ", 2, 3.5)];
    const [line] = group_transcript_lines(words);
    expect(line).toEqual({ start: 0, end: 2, startMs: 3, endMs: 3500, text: "a  b", words });
  });
});

describe("apply_line_edit", () => {
  const words = [w("x", 0, 0.5), w("one", 1, 1.5), w("two", 1.5, 2), w("three", 2, 2.5), w("y", 3, 4)];
  const line = { start: 1, end: 3, startMs: 1000, endMs: 2500, text: "one two three", words: words.slice(1, 4) };

  it("spreads a different number of tokens evenly over the line", () => {
    expect(apply_line_edit(words, line, "a b")).toEqual([
      words[0],
      { text: "a", start: 1, end: 1.75 },
      { text: "b", start: 1.75, end: 2.5 },
      words[4],
    ]);
  });

  it("keeps the times when the token count matches", () => {
    const out = apply_line_edit(words, line, " uno\tdos\u2003tres ");
    expect(out.map((x) => [x.text, x.start, x.end])).toEqual([
      ["x", 0, 0.5],
      ["uno", 1, 1.5],
      ["dos", 1.5, 2],
      ["tres", 2, 2.5],
      ["y", 3, 4],
    ]);
  });

  it("removes the line's words for white space only, leaving the input alone", () => {
    expect(apply_line_edit(words, line, " \n ")).toEqual([words[0], words[4]]);
    expect(words.length).toBe(5);
  });

  it("gives zero-length words when the line runs backwards", () => {
    const back = [w("a", 2, 1), w("b", 1, 1)];
    const out = apply_line_edit(back, { ...line, start: 0, end: 1 }, "p q r");
    expect(out.every((x) => x.start === 2 && x.end === 2)).toBe(true);
  });
});
