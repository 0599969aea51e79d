import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PHRASE_ENTRANCE_FRAMES, PHRASE_ENTRANCE_SPRING, spring_progress } from "../../captions/animation";
import { type CaptionStyle, DEFAULT_CAPTION_STYLE } from "../../captions/style";
import { type CaptionPhrase, type Word, group_phrases } from "../../captions/timing";
import { CompositionFrame, RenderHolds } from "../../player";
import { CaptionComposition } from "./CaptionComposition";
import { phrase_placement, row_justify } from "./PhraseRow";

const phrase = (words: Word[], startMs: number, endMs: number): CaptionPhrase => ({ words, startMs, endMs });
const ONE_SECOND = [
  phrase(
    [
      { text: "hello", start: 1, end: 1.5 },
      { text: "world", start: 1.5, end: 2 },
    ],
    1000,
    2000,
  ),
];

function draw(
  frame: number,
  opts: {
    phrases?: CaptionPhrase[];
    style?: Partial<CaptionStyle>;
    duration?: number;
    videoSrc?: string;
    holds?: RenderHolds;
    jumpedFrame?: number;
  } = {},
) {
  const config = { width: 1080, height: 1920, fps: 30, durationInFrames: opts.duration ?? 90 };
  const props = {
    videoSrc: opts.videoSrc ?? "",
    phrases: opts.phrases ?? ONE_SECOND,
    style: { ...DEFAULT_CAPTION_STYLE, ...opts.style },
    muted: false,
  };
  const ui = (f: number) => (
    <CompositionFrame frame={f} jumpedFrame={opts.jumpedFrame} config={config} holds={opts.holds}>
      <CaptionComposition {...props} />
    </CompositionFrame>
  );
  const view = render(ui(frame));
  return { ...view, redraw: (f: number) => view.rerender(ui(f)) };
}

const rows = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>(".caption-row")];
const words = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>(".caption-word")];
const fill = (c: HTMLElement) => c.querySelector<HTMLElement>(".caption-progress-fill")!;

describe("phrase rows", () => {
  it("exist on frames 30 to 59 for a phrase from 1,000 to 2,000 ms", () => {
    const { container, redraw } = draw(29);
    const shown: number[] = [];
    for (let f = 28; f <= 61; f++) {
      redraw(f);
      if (rows(container).length === 1) shown.push(f);
    }
    expect(shown).toEqual(Array.from({ length: 30 }, (_, i) => 30 + i));
  });

  it.each([
    [30, 0, 0.94],
    [31, 0.3653, 0.94 + 0.06 * 0.3653],
    [45, 1, 1],
  ])("on frame %s have opacity %s and scale %s", (frame, opacity, scale) => {
    const row = rows(draw(frame).container)[0];
    expect(Number(row.style.opacity)).toBeCloseTo(opacity, 4);
    const [, s] = /scale\(([^)]+)\)/.exec(row.style.transform)!;
    expect(Number(s)).toBeCloseTo(scale, 4);
  });

  it("of a phrase starting at 1,010 ms first exist on frame 31, at entrance frame 0.7", () => {
    const phrases = [phrase([{ text: "late", start: 1.01, end: 1.8 }], 1010, 1800)];
    expect(rows(draw(30, { phrases }).container)).toHaveLength(0);
    const row = rows(draw(31, { phrases }).container)[0];
    const expected = spring_progress(0.7, 30, PHRASE_ENTRANCE_SPRING, PHRASE_ENTRANCE_FRAMES);
    expect(Number(row.style.opacity)).toBeCloseTo(expected, 10);
    expect(expected).toBeGreaterThan(0.2);
  });

  // Pressing a line while paused seeks to its first frame: the caption shows whole there.
  // Played into from before, the same frames show the entrance, paused or not.
  it.each([
    ["a seek to its first frame", 30, 30, 1],
    ["a seek inside its entrance", 32, 32, 1],
    ["playing on from a seek to its first frame", 33, 30, 1],
    ["playing into it from a seek just before", 31, 29, 0.3653],
    ["playing into it from the start", 32, 0, 0.7239],
  ])("show whole after %s (frame %s, jumped to %s): opacity %s", (_, frame, jumpedFrame, opacity) => {
    const row = rows(draw(frame, { jumpedFrame }).container)[0];
    expect(Number(row.style.opacity)).toBeCloseTo(opacity, 4);
  });

  it("lay out only the current phrase of a long transcript", () => {
    const phrases = group_phrases(
      Array.from({ length: 300 }, (_, i) => ({ text: `w${i}`, start: i * 0.4, end: i * 0.4 + 0.3 })),
    );
    const { container } = draw(300, { phrases, duration: 3700 });
    expect(rows(container)).toHaveLength(1);
    expect(words(container).map((w) => w.textContent)).toEqual(["W24", "W25", "W26"]);
  });

  it("draw a word active (enlarged) on the frame whose time is its end", () => {
    const phrases = [
      phrase(
        [
          { text: "one", start: 1, end: 1.5 },
          { text: "two", start: 1.6, end: 2 },
        ],
        1000,
        2000,
      ),
    ];
    const at = (f: number) => words(draw(f, { phrases }).container)[0];
    expect(at(45).style.transform).toBe("scale(1.12)");
    expect(at(46).style.transform).toBe("scale(1)");
  });

  it("place and justify the row by the style", () => {
    const cases: [Partial<CaptionStyle>, object, string, string][] = [
      [{ position: "top" }, { top: "12%" }, "", "center"],
      [{ position: "center" }, { top: "50%" }, "translateY(-50%)", "center"],
      [{ position: "custom", customYPct: 30, align: "left" }, { top: "30%" }, "translateY(-50%)", "flex-start"],
      [{ position: "custom", align: "right" }, { top: "50%" }, "translateY(-50%)", "flex-end"],
      [{ position: "bottom", align: "right" }, { bottom: "14%" }, "", "center"],
      [{ position: "sideways" as CaptionStyle["position"] }, { bottom: "14%" }, "", "center"],
    ];
    for (const [change, position, translate, justify] of cases) {
      const style = { ...DEFAULT_CAPTION_STYLE, ...change };
      expect(phrase_placement(style)).toEqual({ position, translate });
      expect(row_justify(style)).toBe(justify);
    }
    const row = rows(draw(45, { style: { position: "custom", customYPct: 30, align: "right" } }).container)[0];
    expect(row.style.top).toBe("30%");
    expect(row.style.justifyContent).toBe("flex-end");
    expect(row.style.textAlign).toBe("right");
    expect(row.style.padding).toBe("0px 6%");
    expect(row.style.gap).toBe("0.28em");
    expect(row.style.transform).toBe("translateY(-50%) scale(1)");
  });
});

describe("words", () => {
  it("take the style's family, colours, weight, outline, spacing and case", () => {
    const style = { emphasisWords: ["world"], strokeWidth: 12, fontSizePx: 96, letterSpacingEm: 0.04 };
    const [hello, world] = words(draw(40, { style }).container);
    expect(hello.textContent).toBe("HELLO");
    expect(hello.style.color).toBe("rgb(255, 225, 77)");
    expect(world.style.color).toBe("rgb(255, 255, 255)");
    expect(hello.style.fontFamily).toBe('"Anton", Impact, sans-serif');
    expect(hello.style.fontWeight).toBe("900");
    expect(world.style.fontWeight).toBe("950");
    expect(world.style.transform).toBe("scale(1.08)");
    expect(hello.style.getPropertyValue("-webkit-text-stroke")).toBe("0.125em #000000");
    expect(hello.style.letterSpacing).toBe("0.04em");
    expect(hello.style.lineHeight).toBe("1.05");
    expect(hello.style.textShadow).toBe("0 4px 24px rgba(0,0,0,0.45)");
    expect(hello.style.transformOrigin).toBe("center bottom");
    expect(words(draw(40, { style: { uppercase: false } }).container)[0].textContent).toBe("hello");
  });

  it("are sized from the frame height, in a layer over the whole frame", () => {
    const config = { width: 540, height: 960, fps: 30, durationInFrames: 90 };
    const { container } = render(
      <CompositionFrame frame={40} config={config}>
        <CaptionComposition videoSrc="" phrases={ONE_SECOND} style={DEFAULT_CAPTION_STYLE} muted={false} />
      </CompositionFrame>,
    );
    expect(container.querySelector<HTMLElement>(".caption-layer")!.style.fontSize).toBe("48px");
  });
});

describe("overlay and layers", () => {
  it.each([
    [0, 90, "0%"],
    [89, 90, "100%"],
    [45, 91, "50%"],
    [0, 1, "0%"],
  ])("fills the progress bar on frame %s of %s to %s", (frame, duration, width) => {
    const bar = fill(draw(frame, { duration }).container);
    expect(bar.style.width).toBe(width);
    expect(bar.style.boxShadow).toBe("0 0 18px #ffe14d");
  });

  it("leaves out the vignette and the bar when the style turns them off", () => {
    const { container } = draw(40, { style: { showVignette: false, showProgressBar: false } });
    expect(container.querySelector(".caption-vignette")).toBeNull();
    expect(container.querySelector(".caption-progress")).toBeNull();
    expect(rows(container)).toHaveLength(1);
  });

  it("without a video draws black with the overlay and the captions; with one, the video under them", () => {
    const bare = draw(40).container;
    expect(bare.querySelector("video")).toBeNull();
    expect((bare.firstChild as HTMLElement).style.background).toBe("rgb(0, 0, 0)");
    expect(bare.querySelector(".caption-vignette")).not.toBeNull();
    const withVideo = draw(40, { videoSrc: "http://127.0.0.1:1/file/clip.mp4" }).container;
    const video = withVideo.querySelector("video")!;
    expect(video.getAttribute("src")).toBe("http://127.0.0.1:1/file/clip.mp4");
    expect(video.style.objectFit).toBe("cover");
    expect(video.muted).toBe(false);
  });
});

describe("fonts gate", () => {
  afterEach(() => void delete (document as { fonts?: unknown }).fonts);

  it("draws no caption before the fonts are ready, while video, vignette and bar are drawn", async () => {
    let ready!: () => void;
    Object.defineProperty(document, "fonts", {
      configurable: true,
      value: { ready: new Promise<void>((r) => (ready = r)) },
    });
    const holds = new RenderHolds();
    const { container } = draw(40, { holds, videoSrc: "http://127.0.0.1:1/file/clip.mp4" });
    expect(rows(container)).toHaveLength(0);
    expect(container.querySelector("video")).not.toBeNull();
    expect(container.querySelector(".caption-vignette")).not.toBeNull();
    expect(container.querySelector(".caption-progress")).not.toBeNull();
    expect(holds.pending()).toEqual(["Waiting for fonts"]);
    await act(async () => ready());
    expect(rows(container)).toHaveLength(1);
    expect(holds.pending()).toEqual([]);
  });

  it("counts failed font loading as ready", async () => {
    Object.defineProperty(document, "fonts", {
      configurable: true,
      value: { ready: Promise.reject(new Error("no font")) },
    });
    const { container } = draw(40);
    await act(async () => {});
    expect(rows(container)).toHaveLength(1);
  });

  it("removed before the fonts are ready, shows nothing and leaves no hold", async () => {
    let ready!: () => void;
    Object.defineProperty(document, "fonts", {
      configurable: true,
      value: { ready: new Promise<void>((r) => (ready = r)) },
    });
    const holds = new RenderHolds();
    const { unmount } = draw(40, { holds });
    const errors = vi.spyOn(console, "error");
    unmount();
    await act(async () => ready());
    expect(holds.pending()).toEqual([]);
    expect(errors).not.toHaveBeenCalled();
    expect(screen.queryByText("HELLO")).toBeNull();
  });
});

describe("words of a right-to-left phrase", () => {
  it("stand from the left in reading order, each in its script's face, the spoken one lit where it stands", () => {
    const texts = ["שלום", "לכל", "העולם"];
    const hebrew = phrase(
      texts.map((text, i) => ({ text, start: 1 + 0.5 * i, end: 1.3 + 0.5 * i })),
      1000,
      2500,
    );
    // Frame 33 (1.1 s): only the first word has begun.
    const { container } = draw(33, { phrases: [hebrew], style: { letterSpacingEm: 0.04 } });
    const [row] = rows(container);
    expect(row.style.direction).toBe("ltr");
    const spans = words(container);
    expect(spans.map((s) => s.textContent)).toEqual(["העולם", "לכל", "שלום"]);
    expect(spans.map((s) => s.style.color)).toEqual(["rgb(255, 255, 255)", "rgb(255, 255, 255)", "rgb(255, 225, 77)"]);
    for (const s of spans) {
      expect(s.style.direction).toBe("rtl");
      expect(s.style.fontFamily).toMatch(/^"Noto Sans Hebrew", "Anton"/);
      expect(s.style.letterSpacing).toBe("0px");
    }
  });
});
