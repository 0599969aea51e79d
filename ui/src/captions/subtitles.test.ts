import srtValidator from "srt-validator";
import webvtt from "webvtt-parser";
import { describe, expect, it } from "vitest";
import { phrase_text, subtitle_timestamp, to_srt, to_vtt } from "./subtitles";
import type { CaptionPhrase } from "./timing";

const phrase = (texts: string[], startMs: number, endMs: number): CaptionPhrase => ({
  words: texts.map((text) => ({ text, start: startMs / 1000, end: endMs / 1000 })),
  startMs,
  endMs,
});

describe("subtitle_timestamp", () => {
  it.each([
    [0, ",", "00:00:00,000"],
    [3_600_000, ",", "01:00:00,000"],
    [360_000_000, ",", "100:00:00,000"],
    [-5, ",", "00:00:00,000"],
    [3_723_045, ".", "01:02:03.045"],
    [1234.9, ".", "00:00:01.234"],
  ] as const)("%s ms with %j gives %s", (ms, sep, text) => {
    expect(subtitle_timestamp(ms, sep)).toBe(text);
  });
});

describe("SRT and WebVTT", () => {
  const hello = phrase(["Hello", "world"], 1000, 2500);

  it("writes one cue", () => {
    expect(to_srt([hello])).toBe("1\n00:00:01,000 --> 00:00:02,500\nHello world\n");
    expect(to_vtt([hello])).toBe("WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHello world\n");
  });

  it("separates cues by one empty line, writes zero-length cues, and escapes markup", () => {
    const second = phrase([" <b>&", "Tom's "], 2500, 2500);
    expect(to_srt([hello, second])).toBe(
      "1\n00:00:01,000 --> 00:00:02,500\nHello world\n\n2\n00:00:02,500 --> 00:00:02,500\n<\u2060b>& Tom's\n",
    );
    expect(to_vtt([hello, second])).toBe(
      "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHello world\n\n00:00:02.500 --> 00:00:02.500\n&lt;b&gt;&amp; Tom's\n",
    );
    expect(phrase_text(second)).toBe("<b>& Tom's");
  });

  it("keeps arrows and entity-like text literal in WebVTT cue text", () => {
    expect(to_vtt([phrase(["x", "-->", "&amp;"], 0, 1000)])).toBe(
      "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nx --&gt; &amp;amp;\n",
    );
  });

  it("writes empty files for no phrases", () => {
    expect(to_srt([])).toBe("");
    expect(to_vtt([])).toBe("WEBVTT\n\n");
  });
});

describe("cue bodies as outside readers see them", () => {
  // Words as a hand-edited project may hold them: none may end a cue or add a line.
  const words = ["one\n\ntwo", "three\r\n", "\nfour", "five\r\rsix", "a \n b", "-->", "1", "00:00:09,000 --> x"];
  const phrases = [
    phrase(["Hello", "world"], 0, 900),
    ...words.map((w, i) => phrase([w, "end"], 1000 * (i + 1), 1000 * (i + 1) + 900)),
  ];

  it("keeps each word on the cue's one line", () => {
    expect(phrase_text(phrases[1])).toBe("one two end");
    expect(phrase_text(phrases[2])).toBe("three end");
    expect(phrase_text(phrases[3])).toBe("four end");
    expect(phrase_text(phrases[4])).toBe("five six end");
    expect(phrase_text(phrases[5])).toBe("a b end");
  });

  it("gives a WebVTT file the W3C parser takes without an error, one cue per phrase", () => {
    const parsed = new webvtt.WebVTTParser().parse(to_vtt(phrases), "metadata");
    expect(parsed.errors).toEqual([]);
    expect(parsed.cues.map((c) => c.text)).toEqual(phrases.map((p) => phrase_text(p).replace("-->", "--&gt;")));
  });

  it("gives a SubRip file the validator takes without an error", () => {
    expect(srtValidator(to_srt(phrases))).toEqual([]);
    // The validator does catch a blank line in a cue.
    expect(srtValidator("1\n00:00:01,000 --> 00:00:02,000\none\n\ntwo\n")).not.toEqual([]);
  });
});
