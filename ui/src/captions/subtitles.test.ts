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
