import { expect, it } from "vitest";
import { to_srt, to_vtt } from "./subtitles";

// Subtitle players order a cue's text themselves: the files keep it as typed, a Latin name
// and digits inside an Arabic line included, without marks of direction.
it("writes a mixed Arabic line in the order it was typed", () => {
  const texts = ["اشترى", "iPhone", "15", "اليوم"];
  const cue = [{ words: texts.map((text) => ({ text, start: 1, end: 2 })), startMs: 1000, endMs: 2000 }];
  const line = "اشترى iPhone 15 اليوم";
  expect(to_srt(cue)).toBe(`1\n00:00:01,000 --> 00:00:02,000\n${line}\n`);
  expect(to_vtt(cue)).toBe(`WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n${line}\n`);
});
