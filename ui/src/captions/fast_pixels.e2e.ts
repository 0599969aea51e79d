// The fast export's caption beside the exact export's for the same moment: one phrase burnt
// over a grey frame by ffmpeg's ass filter (libass, the shipped fonts), and drawn by
// the exact export's renderer in headless Chromium, for every preset, with no word popping
// and at the start of a pop. The caption's box (its base- and accent-coloured pixels) must be
// as tall and as wide in both, and sit at the same height.
// Needs the build (build/bin/ffmpeg, build/bin/fonts, ui/dist) and Chromium.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type CaptionsPage, type PageEngine, open_captions_page } from "../testing/browser_harness";
import { BUILD_BIN } from "../testing/host_transport";
import { LIBASS_FAMILIES, build_ass } from "./ass";
import { BUILTIN_PRESETS, type CaptionStyle, DEFAULT_CAPTION_STYLE } from "./style";
import { type CaptionPhrase, group_phrases } from "./timing";

const FFMPEG = join(BUILD_BIN, "ffmpeg");
const FONTS = join(BUILD_BIN, "fonts");
const GREY = "#808080";
const WORDS = [
  { text: "never", start: 0, end: 0.2 },
  { text: "give", start: 0.5, end: 0.8 },
  { text: "up", start: 0.8, end: 1.1 },
];
// Frames at 30 a second: 9, "never" spoken and over, the others still to come (both
// colours, no word popping); 16, the first frame of the pop of "give" (which starts on 15).
const FRAMES = [9, 16];
const PHRASES: CaptionPhrase[] = group_phrases(WORDS);

interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

let harness: CaptionsPage;
let work: string;
beforeAll(async () => {
  harness = await open_captions_page();
  work = mkdtempSync(join(tmpdir(), "quillet-fast-pixels-"));
});
afterAll(async () => {
  await harness?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const rgb = (hex: string) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

// The box of the pixels near either fill colour; `channels` per pixel, red first.
function caption_box(data: Uint8Array, width: number, height: number, channels: number, colours: string[]): Box {
  const targets = colours.map(rgb);
  const box = { left: width, right: -1, top: height, bottom: -1 };
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * channels;
      const near = targets.some(
        (c) => Math.abs(data[i] - c[0]) + Math.abs(data[i + 1] - c[1]) + Math.abs(data[i + 2] - c[2]) < 30,
      );
      if (!near) continue;
      box.left = Math.min(box.left, x);
      box.right = Math.max(box.right, x);
      box.top = Math.min(box.top, y);
      box.bottom = Math.max(box.bottom, y);
    }
  }
  return box;
}

function fast_frame(style: CaptionStyle, width: number, height: number, frame: number): Uint8Array {
  const script = join(work, "captions.ass");
  writeFileSync(script, build_ass(PHRASES, style, { width, height, families: LIBASS_FAMILIES }));
  const filters = `format=rgb24,ass=${script}:fontsdir=${FONTS}:shaping=complex,select=eq(n\\,${frame})`;
  const run = spawnSync(
    FFMPEG,
    [
      ...["-hide_banner", "-nostdin", "-loglevel", "error"],
      ...["-f", "lavfi", "-i", `color=c=0x${GREY.slice(1)}:s=${width}x${height}:r=30:d=1`],
      ...["-vf", filters, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
    ],
    { maxBuffer: 64 << 20 },
  );
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
  return run.stdout;
}

async function exact_frame(style: CaptionStyle, width: number, height: number, frame: number): Promise<Uint8Array> {
  const base64 = await harness.page.evaluate(
    ({ phrases, style, width, height, at, grey }) => {
      const engine = (window as unknown as { captions: PageEngine }).captions;
      const ctx = new OffscreenCanvas(width, height).getContext("2d", { willReadFrequently: true })!;
      ctx.fillStyle = grey;
      ctx.fillRect(0, 0, width, height);
      engine.draw_captions(ctx, phrases, style, at, width, height);
      const bytes = new Uint8Array(ctx.getImageData(0, 0, width, height).data.buffer);
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    },
    { phrases: PHRASES, style, width, height, at: (frame / 30) * 1000, grey: GREY },
  );
  return Buffer.from(base64, "base64");
}

const STYLES: [string, Partial<CaptionStyle>][] = [
  ...BUILTIN_PRESETS.map((p): [string, Partial<CaptionStyle>] => [p.name, p.style]),
  ["Montserrat 900", { fontFamily: '"Montserrat Variable", system-ui, sans-serif', fontWeight: 900 }],
];
const SIZES: [string, number, number][] = [
  ["portrait", 1080, 1920],
  ["landscape", 1920, 1080],
  ["square", 1080, 1080],
];
const CASES = SIZES.flatMap(([shape, width, height]) =>
  STYLES.flatMap(([name, change]) =>
    FRAMES.map((frame) => ({ name: `${name}, ${shape}, frame ${frame}`, change, width, height, frame })),
  ),
);

describe("the fast export's caption beside the exact export's", () => {
  it.each(CASES)("$name: same size and height in the frame", async ({ change, width, height, frame }) => {
    const style: CaptionStyle = { ...DEFAULT_CAPTION_STYLE, ...change, showVignette: false, showProgressBar: false };
    const colours = [style.baseColor, style.accentColor];
    const fast = caption_box(fast_frame(style, width, height, frame), width, height, 3, colours);
    const exact = caption_box(await exact_frame(style, width, height, frame), width, height, 4, colours);
    const size = (b: Box) => ({ w: b.right - b.left + 1, h: b.bottom - b.top + 1, centre: (b.top + b.bottom) / 2 });
    const [f, e] = [size(fast), size(exact)];
    const where = `fast ${JSON.stringify(fast)} exact ${JSON.stringify(exact)}`;
    console.log(
      `${style.fontFamily.split(",")[0]} ${width}x${height} frame ${frame}: height ${(f.h / e.h).toFixed(3)}, ` +
        `width ${(f.w / e.w).toFixed(3)}, centres apart ${((100 * (f.centre - e.centre)) / height).toFixed(2)} %`,
    );
    expect(e.h, where).toBeGreaterThan(0.02 * height);
    // Within 4 %, or a pixel of antialiasing at each edge of a small caption.
    expect(Math.abs(f.h - e.h), where).toBeLessThanOrEqual(Math.max(0.04 * e.h, 2));
    expect(Math.abs(f.w - e.w), where).toBeLessThanOrEqual(Math.max(0.04 * e.w, 2));
    expect(Math.abs(f.centre - e.centre), where).toBeLessThanOrEqual(0.01 * height);
  });
});
