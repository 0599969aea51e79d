// Cost of the caption engine's per-frame work (the exact export draws once per frame at
// 30 fps) and of the whole-transcript writers. Run: npx vitest bench --run --dir bench
import { bench, describe } from "vitest";
import { WORD_POP_SPRING, spring_progress } from "../src/captions/animation";
import { LIBASS_FAMILIES, build_ass } from "../src/captions/ass";
import { RecordingContext } from "../src/testing/recording_context";
import { draw_captions, draw_overlay } from "../src/captions/render";
import { DEFAULT_CAPTION_STYLE } from "../src/captions/style";
import { to_srt } from "../src/captions/subtitles";
import { type Word, group_phrases } from "../src/captions/timing";

// Ten minutes of speech, 2.5 words a second.
const words: Word[] = Array.from({ length: 1500 }, (_, i) => ({
  text: i % 7 === 6 ? "word." : "word",
  start: i * 0.4,
  end: i * 0.4 + 0.35,
}));
const phrases = group_phrases(words);
const style = { ...DEFAULT_CAPTION_STYLE, emphasisWords: ["never", "always"] };

describe("per frame", () => {
  let frame = 0;
  bench("draw_overlay + draw_captions (recording context, 10-minute transcript)", () => {
    const ctx = new RecordingContext();
    const t = ((frame++ % 18000) / 30) * 1000;
    draw_overlay(ctx, style, 0.5, 1080, 1920);
    draw_captions(ctx, phrases, style, t, 1080, 1920);
  });

  let f = 0;
  bench("spring_progress, fresh fractional frames", () => {
    f += 0.0137;
    spring_progress(f % 10, 30, WORD_POP_SPRING, 10);
  });
});

describe("whole transcript", () => {
  bench("group_phrases (1500 words)", () => void group_phrases(words));
  bench(
    "build_ass (1500 words)",
    () => void build_ass(phrases, style, { width: 1080, height: 1920, families: LIBASS_FAMILIES }),
  );
  bench("to_srt (1500 words)", () => void to_srt(phrases));
});
