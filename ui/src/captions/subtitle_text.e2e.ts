// Word texts as third-party readers see them: the WebVTT file through ffmpeg's WebVTT
// demuxer and decoder, the ASS script through libass: read by ffmpeg's subtitles filter,
// which logs the events it hands libass, and drawn by its ass filter, as the fast export is.
// Needs the build (build/bin/ffmpeg and build/bin/fonts).
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { LIBASS_FAMILIES, ass_escape, ass_word, build_ass } from "./ass";
import { DEFAULT_CAPTION_STYLE } from "./style";
import { to_srt, to_vtt } from "./subtitles";
import type { CaptionPhrase } from "./timing";

const BIN = new URL("../../../build/bin/", import.meta.url).pathname;
const FFMPEG = join(BIN, "ffmpeg");
const FONTS = join(BIN, "fonts");
if (!existsSync(FFMPEG) || !existsSync(FONTS))
  throw new Error("build/bin/ffmpeg and build/bin/fonts are missing: run scripts/build.sh");
const work = mkdtempSync(join(tmpdir(), "quillet-subtitle-text-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

const WORDS = [
  "<3",
  "R&D",
  "a < b",
  "x --> y",
  "\\N",
  "back\\slash",
  "{laugh}",
  "naïve",
  "🎉",
  "\\h\\n",
  "&amp;",
  "\\{x\\}",
  "a<b x>y",
  "</i>",
  "<font>",
];
// One phrase per word, a second each, so every word is one cue or one event.
const PHRASES: CaptionPhrase[] = WORDS.map((text, i) => ({
  words: [{ text, start: i, end: i + 0.5 }],
  startMs: i * 1000,
  endMs: i * 1000 + 900,
}));
const STYLE = { ...DEFAULT_CAPTION_STYLE, uppercase: false };
const SIZE = { width: 320, height: 240 };

function ffmpeg(args: string[], encoding: "utf8" | "buffer" = "utf8") {
  const run = spawnSync(FFMPEG, ["-hide_banner", "-nostdin", ...args], {
    encoding: encoding === "utf8" ? "utf8" : undefined,
    maxBuffer: 64 << 20,
  });
  if (run.status !== 0) throw new Error(`ffmpeg ${args.join(" ")} failed: ${run.stderr}`);
  return run;
}

// The text field of an ASS event line: everything after its first `fields` commas.
const text_field = (line: string, fields: number) => line.split(",").slice(fields).join(",");

// What libass shows for an event's text: override blocks hidden, its escapes applied (the
// script's WrapStyle 2 makes "\n" a break too), and the invisible word joiner dropped.
function libass_shown(text: string): string {
  let shown = "";
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    const next = text[i + 1];
    if (c === "{") {
      const close = text.indexOf("}", i);
      if (close >= 0) {
        i = close;
        continue;
      }
    }
    if (c === "\\" && next !== undefined && "Nnh{}".includes(next)) {
      shown += next === "N" || next === "n" ? "\n" : next === "h" ? "\u00a0" : next;
      i++;
      continue;
    }
    shown += c === "\t" ? " " : c;
  }
  return shown.replace(/\u2060/g, "");
}

describe("subtitle text read back by ffmpeg", () => {
  it("keeps every word of a WebVTT file through ffmpeg's WebVTT reader", () => {
    const path = join(work, "words.vtt");
    writeFileSync(path, to_vtt(PHRASES));
    const ass = ffmpeg(["-v", "error", "-i", path, "-f", "ass", "-"]).stdout as string;
    const events = ass.split(/\r?\n/).filter((l) => l.startsWith("Dialogue: "));
    // The decoder writes its cues as ASS text: braces escaped, backslashes as they stand.
    const read = events.map((l) => text_field(l, 9).replace(/\\([{}])/g, "$1"));
    expect(read).toEqual(WORDS);
  });

  it("keeps every word of an SRT file through ffmpeg's SubRip reader", () => {
    const path = join(work, "words.srt");
    writeFileSync(path, to_srt(PHRASES));
    const ass = ffmpeg(["-v", "error", "-i", path, "-f", "ass", "-"]).stdout as string;
    const events = ass.split(/\r?\n/).filter((l) => l.startsWith("Dialogue: "));
    // Markup tags are what SubRip readers act on: every word with a "<" comes back whole.
    // (Backslash and brace escapes pass through to libass, which acts on them in any file.)
    const read = events.map((l) => text_field(l, 9).replace(/\u2060/g, ""));
    const tagged = WORDS.flatMap((word, i) => (word.includes("<") ? [[word, read[i]]] : []));
    expect(tagged.map(([, got]) => got)).toEqual(tagged.map(([word]) => word));
    expect(read).toHaveLength(WORDS.length);
  });

  it("keeps every word of the ASS script as libass reads it", () => {
    const path = join(work, "words.ass");
    writeFileSync(path, build_ass(PHRASES, STYLE, { ...SIZE, families: LIBASS_FAMILIES }));
    const log = ffmpeg([
      "-v",
      "debug",
      "-f",
      "lavfi",
      "-i",
      `color=c=black:s=${SIZE.width}x${SIZE.height}:d=0.1`,
      "-vf",
      `subtitles=${path}:fontsdir=${FONTS}`,
      "-frames:v",
      "1",
      "-f",
      "null",
      "-",
    ]).stderr as string;
    const events = [...log.matchAll(/Event at \d+, \+\d+: (.*)/g)].map((m) => m[1]);
    // libass numbers its events first: read order, then the script's fields from Layer on.
    const read = events.map((e) => libass_shown(text_field(e, 8)));
    expect(read).toEqual(WORDS);
  });

  it("draws an escaped backslash exactly as libass draws a bare one", () => {
    const bare = frame("back\\slash");
    expect(bare.some((v) => v > 128)).toBe(true);
    expect(frame(ass_escape("back\\slash")).equals(bare)).toBe(true);
  });

  // libass has no colour glyphs: its emoji come from the outline face Symbola. Written as
  // the script writes them, a joined family, a flag, a toned hand and a keycap are drawn from
  // that face, glyph by glyph, and never as the missing-glyph box.
  it.each([
    ["a joined family", "👩\u200d👩\u200d👧", "{\\fnSymbola}👩👩👧", "\uE000\uE000\uE000"],
    ["a flag", "\u{1F1EB}\u{1F1F7}", "{\\fnSymbola}\u{1F1EB}\u{1F1F7}", "\uE000\uE000"],
    ["a hand with a skin tone", "👍\u{1F3FD}", "{\\fnSymbola}👍", "\uE000"],
    ["a keycap", "1\ufe0f\u20e3", "1{\\fnSymbola}\u20e3", "1\uE000"],
  ])("draws %s from the outline face", (_, text, expected, missing) => {
    const word = ass_word({ text, start: 0, end: 1 }, 2000, STYLE);
    const tags = word.slice(0, word.indexOf("}") + 1);
    const drawn = frame(word);
    expect(drawn.some((v) => v > 128)).toBe(true);
    // (A face named in the middle of a word may move its glyphs by a pixel.)
    const apart = differing(drawn, frame(tags + expected));
    expect(apart, `${text} as ${word}`).toBeLessThan(0.001);
    // Against the boxes libass draws for glyphs no face has.
    const boxed = differing(drawn, frame(tags + missing));
    expect(boxed).toBeGreaterThan(Math.max(0.0005, 2 * apart));
  });
});

// The share of samples that differ by more than a little.
function differing(a: Buffer, b: Buffer): number {
  let n = 0;
  for (let i = 0; i < a.length; i++) if (Math.abs(a[i] - b[i]) > 16) n++;
  return n / a.length;
}

function frame(text: string): Buffer {
  const script =
    build_ass([], STYLE, { ...SIZE, families: LIBASS_FAMILIES }) +
    `Dialogue: 0,0:00:00.00,0:00:01.00,Quillet,,0,0,0,,{\\pos(160,120)}${text}\n`;
  const path = join(work, "one.ass");
  writeFileSync(path, script);
  return ffmpeg(
    [
      "-v",
      "error",
      "-f",
      "lavfi",
      "-i",
      `color=c=black:s=${SIZE.width}x${SIZE.height}:d=0.1`,
      "-vf",
      `ass=${path}:fontsdir=${FONTS}:shaping=complex`,
      "-frames:v",
      "1",
      "-f",
      "rawvideo",
      "-pix_fmt",
      "rgb24",
      "-",
    ],
    "buffer",
  ).stdout as Buffer;
}
