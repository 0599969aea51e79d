// Both video exports through the real back end (the command host and ffmpeg): the fast one
// from Node, the exact one from headless Chromium, whose canvas draws every pushed frame.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { set_transport } from "../ipc";
import { type CaptionsPage, type PageEngine, open_captions_page } from "../testing/browser_harness";
import { run_fast_export } from "./fast_export";
import { BUILD_BIN, HostTransport } from "../testing/host_transport";
import { export_size } from "./render";
import { type CaptionStyle, DEFAULT_CAPTION_STYLE } from "./style";
import { group_phrases } from "./timing";

const FFMPEG = join(BUILD_BIN, "ffmpeg");
const FFPROBE = join(BUILD_BIN, "ffprobe");
const SOURCE_SIZE = { width: 360, height: 640 };
const DURATION = 1.2;
const WORDS = [
  { text: "hello", start: 0.2, end: 0.6 },
  { text: "world", start: 0.6, end: 1.0 },
];

let work: string;
let source: string;

function run(tool: string, args: string[]): Buffer {
  const r = spawnSync(tool, args, { maxBuffer: 64 << 20 });
  if (r.status !== 0) throw new Error(`${tool} ${args.join(" ")} failed: ${r.stderr}`);
  return r.stdout;
}

function probe(path: string) {
  const out = run(FFPROBE, ["-v", "error", "-show_streams", "-of", "json", path]).toString();
  return JSON.parse(out).streams as {
    codec_type: string;
    codec_name: string;
    width?: number;
    height?: number;
    nb_frames?: string;
  }[];
}

// One decoded frame as RGB bytes.
function frame_at(path: string, index: number): Buffer {
  return run(FFMPEG, [
    "-v",
    "error",
    "-i",
    path,
    "-vf",
    `select=eq(n\\,${index})`,
    "-frames:v",
    "1",
    "-f",
    "rawvideo",
    "-pix_fmt",
    "rgb24",
    "-",
  ]);
}

// Pixels close to the default accent colour (#ffe14d), after the video codec's rounding.
function accent_pixels(rgb: Buffer, width: number, box: { x0: number; x1: number; y0: number; y1: number }): number {
  let n = 0;
  for (let y = box.y0; y < box.y1; y++) {
    for (let x = box.x0; x < box.x1; x++) {
      const i = (y * width + x) * 3;
      if (rgb[i] > 200 && rgb[i + 1] > 180 && rgb[i + 1] < 245 && rgb[i + 2] < 140) n++;
    }
  }
  return n;
}

beforeAll(() => {
  for (const p of [FFMPEG, FFPROBE, join(BUILD_BIN, "quillet_command_host"), join(BUILD_BIN, "fonts")]) {
    if (!existsSync(p)) throw new Error(`${p} is missing: run scripts/build.sh`);
  }
  work = mkdtempSync(join(tmpdir(), "quillet-exports-"));
  source = join(work, "clip.mp4");
  run(FFMPEG, [
    "-v",
    "error",
    "-f",
    "lavfi",
    "-i",
    `color=c=0x3060a0:s=${SOURCE_SIZE.width}x${SOURCE_SIZE.height}:r=30:d=${DURATION}`,
    "-f",
    "lavfi",
    "-i",
    `sine=frequency=440:duration=${DURATION}`,
    "-c:v",
    "libx264",
    "-preset",
    "ultrafast",
    "-pix_fmt",
    "yuv420p",
    "-c:a",
    "aac",
    "-shortest",
    "-y",
    source,
  ]);
});
afterAll(() => rmSync(work, { recursive: true, force: true }));

const size = export_size(SOURCE_SIZE.width, SOURCE_SIZE.height);
const request = (outputPath: string) => ({
  sourcePath: source,
  outputPath,
  phrases: group_phrases(WORDS),
  style: DEFAULT_CAPTION_STYLE,
  durationSec: DURATION,
  width: size.width,
  height: size.height,
  copyAudio: true,
});

describe("fast export", () => {
  let host: HostTransport;
  beforeAll(() => {
    host = new HostTransport();
    set_transport(host);
  });
  afterAll(async () => {
    set_transport(null);
    await host.close();
  });

  it("burns the script in with the shipped fonts: accent colour at the anchor at a word's start", async () => {
    const output = join(work, "fast.mp4");
    const progress: number[] = [];
    const result = await run_fast_export({ ...request(output), onProgress: (f) => progress.push(f) });
    expect(result).toBe(output);
    const streams = probe(output);
    expect(streams.find((s) => s.codec_type === "video")).toMatchObject({ codec_name: "h264", ...size });
    expect(streams.some((s) => s.codec_type === "audio")).toBe(true);
    expect(progress.length).toBeGreaterThan(0);

    // The anchor is (width ÷ 2, 0.86 × height); the text's middle sits on it.
    const fontsize = Math.round(96 * (size.height / 1920));
    const ax = Math.round(size.width / 2);
    const ay = Math.round(0.86 * size.height);
    const box = { x0: ax - 2 * fontsize, x1: ax + 2 * fontsize, y0: ay - fontsize, y1: ay + fontsize };
    // Frame 6 is 200 ms, where "hello" starts; frame 3 comes before the phrase.
    expect(accent_pixels(frame_at(output, 6), size.width, box)).toBeGreaterThan(30);
    expect(accent_pixels(frame_at(output, 3), size.width, box)).toBe(0);
  });
});

describe("exact export", () => {
  let host: HostTransport;
  let harness: CaptionsPage;
  beforeAll(async () => {
    host = new HostTransport();
    harness = await open_captions_page(host);
  });
  afterAll(async () => {
    await harness?.close();
    await host?.close();
  });

  it("pushes frames drawn on a real canvas and muxes them over the video", async () => {
    const output = join(work, "exact.mp4");
    const outcome = await harness.page.evaluate(async (req) => {
      const engine = (window as unknown as { captions: PageEngine }).captions;
      const reports: [number, string][] = [];
      const path = await engine.run_exact_export({ ...req, onProgress: (f, s) => reports.push([f, s]) });
      return { path, reports };
    }, request(output));
    expect(outcome.path).toBe(output);
    expect(outcome.reports.at(-1)).toEqual([1, "finishing"]);
    const fractions = outcome.reports.filter(([, s]) => s === "rendering").map(([f]) => f);
    expect(fractions.length).toBeGreaterThan(0);
    expect(fractions).toEqual([...fractions].sort((a, b) => a - b));

    const streams = probe(output);
    const video = streams.find((s) => s.codec_type === "video");
    expect(video).toMatchObject({ codec_name: "h264", ...size });
    // The plan counts 44 frames (the video and a 250 ms tail); the encoder may stop taking
    // frames once the 36-frame source has ended, which ends the loop early without failing.
    expect(Number(video?.nb_frames)).toBeGreaterThanOrEqual(36);
    expect(Number(video?.nb_frames)).toBeLessThanOrEqual(44);
    // At 400 ms "hello" is spoken: accent pixels around the bottom baseline; none before the phrase.
    const band = {
      x0: 0,
      x1: size.width,
      y0: Math.round(0.86 * size.height) - 40,
      y1: Math.round(0.86 * size.height) + 8,
    };
    expect(accent_pixels(frame_at(output, 12), size.width, band)).toBeGreaterThan(30);
    expect(accent_pixels(frame_at(output, 3), size.width, band)).toBe(0);
    // The source video shows through where nothing is drawn.
    const top = frame_at(output, 12);
    const i = (256 * size.width + 180) * 3;
    expect(Math.abs(top[i + 2] - 0xa0)).toBeLessThan(30);
  });
  // Frame 0 holds a phrase; then a gap; then tall, accented and descending glyphs popping
  // in, so the bands change size and place. Every output pixel must match the whole frames.
  const bandWords = [
    { text: "Éjgy", start: 0, end: 0.3 },
    { text: "pop", start: 0.3, end: 0.5 },
    { text: "Ñandú", start: 0.8, end: 1.0 },
    { text: "Qé", start: 1.0, end: 1.15 },
  ];
  it.each<[string, Partial<CaptionStyle>]>([
    ["the default style", {}],
    [
      "a big line at the top without vignette",
      { position: "top", fontSizePx: 180, showVignette: false, emphasisWords: ["pop"] },
    ],
    [
      "a thin unoutlined line in the middle",
      { position: "center", strokeWidth: 0, uppercase: false, showProgressBar: false },
    ],
  ])("sends bands that encode to the file of whole frames: %s", async (name, changes) => {
    const tag = name.replace(/\W+/g, "-");
    const req = { ...request(""), phrases: group_phrases(bandWords), style: { ...DEFAULT_CAPTION_STYLE, ...changes } };
    const outputs = [join(work, `${tag}-bands.mp4`), join(work, `${tag}-whole.mp4`)];
    await harness.page.evaluate(
      async ({ req, outputs }) => {
        const engine = (window as unknown as { captions: PageEngine }).captions;
        await engine.run_exact_export({ ...req, outputPath: outputs[0] });
        await engine.run_exact_export({ ...req, outputPath: outputs[1] }, { wholeFrames: true });
      },
      { req, outputs },
    );
    const [bands, whole] = outputs.map((o) => readFileSync(o));
    expect(whole.length).toBeGreaterThan(1000);
    expect(bands.equals(whole)).toBe(true);
  });
});
