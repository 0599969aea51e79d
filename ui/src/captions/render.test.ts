import { describe, expect, it } from "vitest";
import { RecordingContext } from "../testing/recording_context";
import {
  STROKE_SHADOW_REACH,
  draw_captions,
  draw_overlay,
  even_dimension,
  export_size,
  stroke_shadow_reach,
} from "./render";
import { type CaptionStyle, DEFAULT_CAPTION_STYLE } from "./style";
import { type CaptionPhrase } from "./timing";

describe("export_size", () => {
  it.each([
    [3840, 2160, 1920, 1080],
    [4096, 2160, 1920, 1012],
    [1281, 721, 1280, 720],
    [1, 1, 2, 2],
    [3, 3, 2, 2],
    [1366, 768, 1366, 768],
    [0, 1080, 1080, 1920],
    [NaN, 1080, 1080, 1920],
    [undefined, undefined, 1080, 1920],
  ])("%s x %s gives %s x %s", (w, h, ew, eh) => {
    expect(export_size(w, h)).toEqual({ width: ew, height: eh });
  });

  it.each([
    [1012.5, 1012],
    [1013.4, 1012],
    [1014.5, 1014],
    [0.2, 2],
    [-7, 2],
  ])("even_dimension(%s) = %s", (x, e) => {
    expect(even_dimension(x)).toBe(e);
  });
});

describe("draw_overlay", () => {
  it("draws the vignette then the bar track and its accent fill", () => {
    const ctx = new RecordingContext();
    draw_overlay(ctx, DEFAULT_CAPTION_STYLE, 0.25, 1080, 1920);
    const [vignette, track, fill] = ctx.calls;
    // A circle of the ellipse's width squeezed to its height, about the ellipse's centre.
    const gradient = vignette.fillStyle as { args: number[]; stops: [number, string][] };
    expect(gradient.args).toEqual([0, 0, 0, 0, 0, 1.2 * 1080]);
    expect(gradient.stops).toEqual([
      [0.45, "rgba(0,0,0,0)"],
      [1, "rgba(0,0,0,0.55)"],
    ]);
    const squeeze = (0.9 * 1920) / (1.2 * 1080);
    expect(vignette.transform).toEqual([1, squeeze, 540, 768]);
    // The rectangle covers the whole frame once the transform is applied.
    const [x, y, w, h] = vignette.args as number[];
    expect([540 + x, 768 + squeeze * y, w, squeeze * h].map((v) => +v.toFixed(9))).toEqual([0, 0, 1080, 1920]);
    expect(track).toMatchObject({
      args: [0, 1910, 1080, 10],
      fillStyle: "rgba(255,255,255,0.14)",
      transform: [1, 1, 0, 0],
    });
    expect(fill).toMatchObject({ args: [0, 1910, 270, 10], fillStyle: "#ffe14d" });
  });

  it("draws nothing when both are off", () => {
    const ctx = new RecordingContext();
    draw_overlay(ctx, { ...DEFAULT_CAPTION_STYLE, showVignette: false, showProgressBar: false }, 1, 100, 100);
    expect(ctx.calls).toEqual([]);
  });
});

describe("draw_captions", () => {
  const phrase: CaptionPhrase = {
    words: [
      { text: "hi", start: 1, end: 1.2 },
      { text: "there", start: 1.5, end: 2 },
    ],
    startMs: 1000,
    endMs: 3000,
  };
  const still: CaptionStyle = { ...DEFAULT_CAPTION_STYLE, wordPop: false };
  const draw = (style: CaptionStyle, t: number, width = 1080, height = 1920, phrases = [phrase]) => {
    const ctx = new RecordingContext();
    draw_captions(ctx, phrases, style, t, width, height);
    return ctx;
  };

  it.each([999, 3000, 5000])("draws nothing outside the phrase (t = %s)", (t) => {
    expect(draw(DEFAULT_CAPTION_STYLE, t).calls).toEqual([]);
  });

  // The preview's row is 1.05 em tall with its bottom at 0.86 of the height, and the face's
  // ascent and descent (0.8 and 0.2 em) are centred in it: the baseline is 0.225 em higher.
  const bottom = 0.86 * 1920 - 0.225 * 96;

  it("strokes with a shadow, then fills without, word after word at the preview's baseline", () => {
    const ctx = draw(still, 1200);
    expect(ctx.ops()).toEqual(["strokeText", "fillText", "strokeText", "fillText"]);
    // widths 20 and 50, gap 96 × 0.28 = 26.88: total 96.88, centred.
    const x0 = (1080 - 96.88) / 2;
    const [stroke, fill, , fill2] = ctx.calls;
    expect(stroke.args[2]).toBeCloseTo(bottom, 9);
    expect(fill.args[2]).toBeCloseTo(bottom, 9);
    expect(stroke).toMatchObject({
      args: ["HI", x0, stroke.args[2]],
      font: '900 96px "Anton", Impact, sans-serif',
      strokeStyle: "#000000",
      lineWidth: 10,
      shadowColor: "rgba(0,0,0,0.45)",
      shadowBlur: 24,
      shadowOffsetY: 4,
      letterSpacing: "0px",
    });
    expect(fill).toMatchObject({ args: ["HI", x0, fill.args[2]], fillStyle: "#ffe14d", shadowBlur: 0 });
    expect(fill.shadowColor).toBe("rgba(0,0,0,0)");
    expect(fill2.args[1]).toBeCloseTo(x0 + 20 + 26.88, 9);
    expect(fill2.fillStyle).toBe("#ffffff");
  });

  it("scales a popping word about its own centre on the baseline", () => {
    const ctx = draw(DEFAULT_CAPTION_STYLE, 1600);
    const fill = ctx.calls[3];
    const [sx, , tx, ty] = fill.transform;
    expect(sx).toBeGreaterThan(1);
    const x = fill.args[1] as number;
    const cx = x + 25;
    const y = bottom;
    // The centre point maps to itself.
    expect(tx + sx * cx).toBeCloseTo(cx, 9);
    expect(ty + sx * y).toBeCloseTo(y, 9);
    expect(ctx.calls[1].transform).toEqual([1, 1, 0, 0]);
  });

  it("scales sizes by height ÷ 1920", () => {
    const ctx = draw(still, 1200, 1920, 1012);
    expect(ctx.calls[0].font).toBe(`900 50.6px "Anton", Impact, sans-serif`);
    expect(ctx.calls[0].lineWidth).toBeCloseTo(5.2708, 4);
  });

  it("draws no stroke and no shadow without an outline", () => {
    const ctx = draw({ ...still, strokeWidth: 0 }, 1200);
    expect(ctx.ops()).toEqual(["fillText", "fillText"]);
    expect(ctx.calls.every((c) => c.shadowBlur === 0)).toBe(true);
  });

  it.each([
    // The row's top edge at 0.12, or its middle on the line: the baseline 0.3 em below that.
    ["top", "center", 0.12 * 1920 + 0.525 * 96 + 0.3 * 96, (1080 - 96.88) / 2],
    ["center", "left", 0.5 * 1920 + 0.3 * 96, (1080 - 96.88) / 2],
    ["custom", "left", 1920 * 0.25 + 0.3 * 96, 0.06 * 1080],
    ["custom", "right", 1920 * 0.25 + 0.3 * 96, 1080 - 0.06 * 1080 - 96.88],
    ["custom", "center", 1920 * 0.25 + 0.3 * 96, (1080 - 96.88) / 2],
    ["sideways", "left", bottom, (1080 - 96.88) / 2],
  ])("position %s, align %s", (position, align, y, x) => {
    const style = { ...still, position, align, customYPct: 25 } as CaptionStyle;
    const first = draw(style, 1200).calls[1];
    expect(first.args[2]).toBeCloseTo(y, 9);
    expect(first.args[1]).toBeCloseTo(x, 9);
  });

  it("ends a right-aligned custom line at 0.94 of the width", () => {
    const ctx = draw({ ...still, position: "custom", align: "right" }, 1200);
    const last = ctx.calls[3];
    expect((last.args[1] as number) + 50).toBeCloseTo(0.94 * 1080, 9);
  });

  it("draws emphasised words heavier and larger, with letter spacing and no clamping", () => {
    const style = { ...still, emphasisWords: ["there"], letterSpacingEm: 0.04, fontSizePx: 200, strokeWidth: 40 };
    const ctx = draw(style, 2500);
    const [, fillHi, strokeThere, fillThere] = ctx.calls;
    expect(fillHi.font).toBe('900 200px "Anton", Impact, sans-serif');
    expect(fillThere.font).toBe('950 200px "Anton", Impact, sans-serif');
    expect(fillThere.transform[0]).toBeCloseTo(1.08, 12);
    expect(strokeThere.lineWidth).toBe(40);
    expect(fillHi.letterSpacing).toBe("8px");
  });

  it.each([
    ["Hebrew", ["שלום", "לכל", "העולם"], "rtl", [2, 1, 0], '"Noto Sans Hebrew"'],
    ["Arabic with a Latin run", ["اشترى", "iPhone", "15"], "rtl", [1, 2, 0], '"Noto Sans Arabic"'],
    ["Latin", ["hi", "there", "you"], "ltr", [0, 1, 2], null],
  ])(
    "places a %s phrase's words from the left in reading order, the spoken one lit",
    (_n, texts, dir, visual, face) => {
      const words = texts.map((text, i) => ({ text, start: 1 + i, end: 1.2 + i }));
      // Letter-spaced, as the Neon preset is: only words of the caption faces' scripts take it.
      const style = { ...still, uppercase: false, letterSpacingEm: 0.04 };
      const ctx = draw(style, 1100, 1080, 1920, [{ words, startMs: 1000, endMs: 4000 }]);
      const fills = ctx.calls.filter((c) => c.op === "fillText");
      expect(fills.map((c) => c.args[0])).toEqual(visual.map((i) => texts[i]));
      const xs = fills.map((c) => c.args[1] as number);
      expect([...xs].sort((a, b) => a - b)).toEqual(xs);
      // Only the first word has begun, wherever it stands.
      expect(fills.map((c) => c.fillStyle)).toEqual(visual.map((i) => (i === 0 ? "#ffe14d" : "#ffffff")));
      for (const c of fills) {
        expect(c.direction).toBe(dir);
        const scripted = face !== null && !/^[\w]+$/.test(c.args[0] as string);
        expect(c.font).toBe(`900 96px ${scripted ? face + ", " : ""}"Anton", Impact, sans-serif`);
        expect(c.letterSpacing).toBe(scripted ? "0px" : "3.84px");
      }
    },
  );

  it("shows the first phrase covering t and skips zero-length ones", () => {
    const a: CaptionPhrase = { words: [{ text: "a", start: 1, end: 1 }], startMs: 1000, endMs: 1000 };
    const b: CaptionPhrase = { words: [{ text: "b", start: 1, end: 2 }], startMs: 1000, endMs: 2000 };
    expect(draw(still, 1000, 1080, 1920, [a, b]).calls[1].args[0]).toBe("B");
  });
});

// A canvas whose read-back shows the last stroke: its ink, and a shadow where it draws one.
class ProbedContext extends RecordingContext {
  constructor(
    private readonly inks: boolean,
    private readonly shadows: boolean,
  ) {
    super();
  }
  clearRect() {}
  getImageData(_x: number, _y: number, w: number, h: number) {
    const data = new Uint8ClampedArray(w * h * 4);
    const last = this.calls.filter((c) => c.op === "strokeText").at(-1);
    if (this.inks && last) data[3] = 255;
    if (this.shadows && last && last.shadowBlur > 0) data[7] = 40;
    return { data };
  }
}

describe("stroke_shadow_reach", () => {
  it.each([
    ["a canvas that draws no shadow under stroked text", true, false, 0, 0],
    ["a canvas that draws the shadow", true, true, 0, STROKE_SHADOW_REACH],
    ["a canvas that draws nothing, which cannot tell", false, false, 0, STROKE_SHADOW_REACH],
    ["a style without an outline", true, false, -1, STROKE_SHADOW_REACH],
  ])("%s", (_name, inks, shadows, strokeDelta, reach) => {
    const ctx = new ProbedContext(inks, shadows);
    const style = { ...DEFAULT_CAPTION_STYLE, strokeWidth: strokeDelta < 0 ? 0 : DEFAULT_CAPTION_STYLE.strokeWidth };
    expect(stroke_shadow_reach(ctx, style)).toBe(reach);
  });

  it("probes with the outline's own shadow and colour", () => {
    const ctx = new ProbedContext(true, false);
    stroke_shadow_reach(ctx, { ...DEFAULT_CAPTION_STYLE, strokeColor: "#123456" });
    const strokes = ctx.calls.filter((c) => c.op === "strokeText");
    expect(strokes.map((c) => [c.shadowBlur, c.shadowColor, c.shadowOffsetY, c.strokeStyle])).toEqual([
      [24, "rgba(0,0,0,0.45)", 4, "#123456"],
      [0, "rgba(0, 0, 0, 0)", 0, "#123456"],
    ]);
  });
});
