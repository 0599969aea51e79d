// The preview's frame beside the exact export's frame for the same moment, in headless
// Chromium with the embedded caption faces: the words must land in the same places with the
// same colours. Both pictures are kept in build/artifacts/. Needs ui/dist and Chromium.
import { mkdirSync, writeFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type CaptionsPage, type PageEngine, open_captions_page } from "../../testing/browser_harness";

const ARTIFACTS = new URL("../../../../build/artifacts/", import.meta.url).pathname;
const ENTRY = "../testing/preview_page.tsx";
const [W, H] = [1080, 1920];

let harness: CaptionsPage;
beforeAll(async () => {
  harness = await open_captions_page(undefined, [ENTRY]);
  await harness.page.setViewportSize({ width: 2 * W, height: H });
  mkdirSync(ARTIFACTS, { recursive: true });
});
afterAll(async () => harness?.close());

interface Word {
  left: number;
  right: number;
  top: number;
  bottom: number;
  colour: "accent" | "base";
}

// Draws both frames side by side: the preview on the left, the export's canvas (over black,
// as ffmpeg lays it over the video) on the right.
async function draw_both(frame: number, style: Record<string, unknown>) {
  await harness.page.evaluate(
    async ({ frame, style, width, height }) => {
      const engine = (window as unknown as { captions: PageEngine & typeof import("../../testing/preview_page") })
        .captions;
      const words = [
        { text: "never", start: 1.0, end: 1.3 },
        { text: "give", start: 1.3, end: 1.7 },
        { text: "up", start: 1.7, end: 2.2 },
      ];
      const phrases = engine.group_phrases(words);
      const s = { ...engine.DEFAULT_CAPTION_STYLE, ...style };
      const duration = engine.composition_frames(phrases, 30, 3);
      document.body.style.margin = "0";
      let preview = document.getElementById("preview");
      if (!preview) {
        preview = document.createElement("div");
        preview.id = "preview";
        preview.style.cssText = `position:absolute;left:0;top:0;width:${width}px;height:${height}px;overflow:hidden`;
        document.body.append(preview);
        const canvas = document.createElement("canvas");
        canvas.id = "export";
        canvas.width = width;
        canvas.height = height;
        canvas.style.cssText = `position:absolute;left:${width}px;top:0`;
        document.body.append(canvas);
      }
      engine.draw_preview_frame(
        preview,
        frame,
        { width, height, fps: 30, durationInFrames: duration },
        { videoSrc: "", phrases, style: s, muted: false },
      );
      const ctx = (document.getElementById("export") as HTMLCanvasElement).getContext("2d")!;
      ctx.fillStyle = "#000";
      ctx.fillRect(0, 0, width, height);
      engine.draw_overlay(ctx, s, frame / (duration - 1), width, height);
      engine.draw_captions(ctx, phrases, s, (frame / 30) * 1000, width, height);
      await document.fonts.ready;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    },
    { frame, style, width: W, height: H },
  );
}

// Finds the caption words in a screenshot: columns of fill-coloured pixels, split at gaps.
async function words_in(png: Buffer, accent: string, base: string): Promise<Word[]> {
  return harness.page.evaluate(
    async ({ url, accent, base }) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      const ctx = new OffscreenCanvas(img.width, img.height).getContext("2d", { willReadFrequently: true })!;
      ctx.drawImage(img, 0, 0);
      const { data, width, height } = ctx.getImageData(0, 0, img.width, img.height);
      const rgb = (hex: string) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
      const [a, b] = [rgb(accent), rgb(base)];
      const near = (i: number, c: number[]) =>
        Math.abs(data[i] - c[0]) + Math.abs(data[i + 1] - c[1]) + Math.abs(data[i + 2] - c[2]) < 24;
      const cols: { a: number; b: number; top: number; bottom: number }[] = [];
      for (let x = 0; x < width; x++) cols.push({ a: 0, b: 0, top: height, bottom: -1 });
      // The progress bar's 10 rows at the bottom are accent too; they are not words.
      for (let y = 0; y < height - 24; y++) {
        for (let x = 0; x < width; x++) {
          const i = (y * width + x) * 4;
          const isA = near(i, a);
          const isB = !isA && near(i, b);
          if (!isA && !isB) continue;
          const c = cols[x];
          if (isA) c.a++;
          else c.b++;
          c.top = Math.min(c.top, y);
          c.bottom = Math.max(c.bottom, y);
        }
      }
      const found: { left: number; right: number; top: number; bottom: number; colour: "accent" | "base" }[] = [];
      let current: ((typeof found)[number] & { a: number; b: number }) | null = null;
      let gap = 0;
      for (let x = 0; x < width; x++) {
        const c = cols[x];
        if (c.a + c.b > 0) {
          if (!current) current = { left: x, right: x, top: c.top, bottom: c.bottom, colour: "base", a: 0, b: 0 };
          current.right = x;
          current.top = Math.min(current.top, c.top);
          current.bottom = Math.max(current.bottom, c.bottom);
          current.a += c.a;
          current.b += c.b;
          gap = 0;
        } else if (current && ++gap > 14) {
          found.push({ ...current, colour: current.a > current.b ? "accent" : "base" });
          current = null;
        }
      }
      if (current) found.push({ ...current, colour: current.a > current.b ? "accent" : "base" });
      return found.map(({ left, right, top, bottom, colour }) => ({ left, right, top, bottom, colour }));
    },
    { url: `data:image/png;base64,${png.toString("base64")}`, accent, base },
  );
}

async function compare(name: string, frame: number, style: Record<string, unknown>) {
  await draw_both(frame, style);
  const page = harness.page;
  const preview = await page.locator("#preview").screenshot();
  const exported = await page.locator("#export").screenshot();
  writeFileSync(`${ARTIFACTS}preview-${name}.png`, preview);
  writeFileSync(`${ARTIFACTS}export-${name}.png`, exported);
  writeFileSync(`${ARTIFACTS}preview-vs-export-${name}.png`, await page.screenshot());
  const accent = (style.accentColor as string) ?? "#ffe14d";
  const base = (style.baseColor as string) ?? "#ffffff";
  return { preview: await words_in(preview, accent, base), exported: await words_in(exported, accent, base) };
}

const TOLERANCE = 4;

// The export puts its baseline where the preview's row puts it (the face's ascent and descent
// centred in the line box), so every word lands where the preview draws it.
function expect_same_places(preview: Word[], exported: Word[]): void {
  expect(preview.map((w) => w.colour)).toEqual(exported.map((w) => w.colour));
  preview.forEach((p, i) => {
    const e = exported[i];
    const where = `word ${i}: preview ${JSON.stringify(p)} export ${JSON.stringify(e)}`;
    expect(Math.abs(p.left - e.left), where).toBeLessThanOrEqual(TOLERANCE);
    expect(Math.abs(p.right - e.right), where).toBeLessThanOrEqual(TOLERANCE);
    expect(Math.abs(p.top - e.top), where).toBeLessThanOrEqual(TOLERANCE);
    expect(Math.abs(p.bottom - e.bottom), where).toBeLessThanOrEqual(TOLERANCE);
  });
}

const height = (w: Word) => w.bottom - w.top;

describe("the preview frame beside the exported frame", () => {
  it("puts the words of the default style in the same places, the active word in the accent colour", async () => {
    // 1.667 s: "never" spoken, "give" active and resting at its full pop, "up" not yet spoken.
    const { preview, exported } = await compare("default", 50, {});
    expect(preview).toHaveLength(3);
    expect(preview.map((w) => w.colour)).toEqual(["accent", "accent", "base"]);
    expect_same_places(preview, exported);
    // The active word is drawn 1.12 times as tall as its neighbours in both.
    for (const words of [preview, exported]) expect(height(words[1]) / height(words[0])).toBeCloseTo(1.12 * 1.0, 1);
    console.log(`default style: ${JSON.stringify({ preview, exported })}`);
  });

  it("agrees for a custom right-aligned position without outline or pop", async () => {
    const style = {
      position: "custom",
      customYPct: 30,
      align: "right",
      strokeWidth: 0,
      wordPop: false,
      uppercase: false,
      accentColor: "#22d3ee",
    };
    const { preview, exported } = await compare("custom-right", 45, style);
    expect(preview).toHaveLength(3);
    expect_same_places(preview, exported);
    // The line ends at 0.94 of the width in both (the last glyph's own side bearing aside).
    expect(Math.abs(preview[2].right - 0.94 * W)).toBeLessThanOrEqual(TOLERANCE + 8);
    console.log(`custom right: ${JSON.stringify({ preview, exported })}`);
  });

  it("agrees with a coloured outline and an emphasised word on another face", async () => {
    const style = {
      fontFamily: '"Archivo Black", "Arial Black", sans-serif',
      fontSizePx: 88,
      strokeWidth: 12,
      strokeColor: "#7c5cff",
      accentColor: "#4ade80",
      emphasisWords: ["up"],
    };
    const { preview, exported } = await compare("outline", 56, style);
    expect(preview).toHaveLength(3);
    expect_same_places(preview, exported);
    console.log(`outline: ${JSON.stringify({ preview, exported })}`);
  });
});
