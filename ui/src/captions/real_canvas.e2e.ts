// draw_overlay and draw_captions on a real 2D canvas (headless Chromium), read back as the
// exact export reads its frames. Needs the built interface (ui/dist) and Chromium.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type CaptionsPage, type PageEngine, open_captions_page } from "../testing/browser_harness";
import { vignette_alpha } from "./vignette";

let harness: CaptionsPage;
beforeAll(async () => {
  harness = await open_captions_page();
});
afterAll(async () => harness?.close());

describe("frames on a real canvas", () => {
  it("has the embedded caption faces", async () => {
    const widths = await harness.page.evaluate(() => {
      const ctx = new OffscreenCanvas(10, 10).getContext("2d")!;
      const width = (font: string) => {
        ctx.font = font;
        return ctx.measureText("HELLO").width;
      };
      return {
        loaded: document.fonts.check('900 32px "Anton"') && document.fonts.check('400 32px "Inter Variable"'),
        anton: width('900 32px "Anton", Impact, sans-serif'),
        fallback: width("900 32px sans-serif"),
      };
    });
    expect(widths.loaded).toBe(true);
    expect(Math.abs(widths.anton - widths.fallback)).toBeGreaterThan(1);
  });

  it("colours spoken and unspoken words, on a transparent frame", async () => {
    const result = await harness.page.evaluate(() => {
      const engine = (window as unknown as { captions: PageEngine }).captions;
      const [width, height] = [360, 640];
      const ctx = new OffscreenCanvas(width, height).getContext("2d", { willReadFrequently: true })!;
      const phrases = engine.group_phrases([
        { text: "hello", start: 0, end: 0.5 },
        { text: "world", start: 0.5, end: 1 },
      ]);
      engine.draw_captions(ctx, phrases, engine.DEFAULT_CAPTION_STYLE, 400, width, height);
      const data = ctx.getImageData(0, 0, width, height).data;
      const near = (i: number, r: number, g: number, b: number) =>
        data[i + 3] === 255 &&
        Math.abs(data[i] - r) < 8 &&
        Math.abs(data[i + 1] - g) < 8 &&
        Math.abs(data[i + 2] - b) < 8;
      const accent: number[] = [];
      const base: number[] = [];
      let opaqueRowsMin = height;
      let opaqueRowsMax = 0;
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          const i = (y * width + x) * 4;
          if (data[i + 3] > 0) {
            opaqueRowsMin = Math.min(opaqueRowsMin, y);
            opaqueRowsMax = Math.max(opaqueRowsMax, y);
          }
          if (near(i, 0xff, 0xe1, 0x4d)) accent.push(x);
          else if (near(i, 0xff, 0xff, 0xff)) base.push(x);
        }
      }
      return {
        accent: accent.length,
        base: base.length,
        accentRight: Math.max(...accent),
        baseLeft: Math.min(...base),
        opaqueRowsMin,
        opaqueRowsMax,
        corner: data[3],
      };
    });
    expect(result.accent).toBeGreaterThan(100);
    expect(result.base).toBeGreaterThan(100);
    // "HELLO" (spoken) sits left of "WORLD" (not yet spoken).
    expect(result.accentRight).toBeLessThan(result.baseLeft);
    // Drawn around the bottom baseline (0.86 × 640 = 550.4), nothing elsewhere.
    expect(result.opaqueRowsMin).toBeGreaterThan(480);
    expect(result.opaqueRowsMax).toBeLessThan(600);
    expect(result.corner).toBe(0);
  });

  it("draws the vignette and the progress bar", async () => {
    const px = await harness.page.evaluate(() => {
      const engine = (window as unknown as { captions: PageEngine }).captions;
      const ctx = new OffscreenCanvas(360, 640).getContext("2d", { willReadFrequently: true })!;
      engine.draw_overlay(ctx, engine.DEFAULT_CAPTION_STYLE, 0.5, 360, 640);
      const at = (x: number, y: number) => [...ctx.getImageData(x, y, 1, 1).data];
      return {
        centre: at(180, 256),
        corner: at(0, 0),
        edge: at(180, 620),
        barDone: at(10, 635),
        barLeft: at(350, 635),
        above: at(350, 625),
      };
    });
    expect(px.centre[3]).toBe(0);
    // The vignette's description at the pixel's centre, within a step of rounding.
    expect(Math.abs(px.corner[3] - 255 * vignette_alpha(0.5, 0.5, 360, 640))).toBeLessThanOrEqual(2);
    expect(Math.abs(px.edge[3] - 255 * vignette_alpha(180.5, 620.5, 360, 640))).toBeLessThanOrEqual(2);
    expect(px.barDone).toEqual([0xff, 0xe1, 0x4d, 255]);
    // The track: white at 0.14 over the vignette's black.
    expect(px.barLeft[3]).toBeGreaterThan(px.above[3]);
  });
});
