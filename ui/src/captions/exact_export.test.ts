import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { set_transport } from "../ipc";
import { PUSHES_IN_FLIGHT } from "../testing/export_plan";
import { ExportCancelled, run_exact_export } from "./exact_export";
import type { VideoExportRequest } from "./export_request";
import { install_fake_backend } from "../testing/fake_backend";
import { RecordingContext } from "../testing/recording_context";
import { type Deferred, deferred, flush } from "../testing/deferred";
import { DEFAULT_CAPTION_STYLE } from "./style";

// Glyph heights the fake context measures; undefined like a context that cannot.
let glyphHeights: { ascent: number; descent: number } | undefined;

class FakeCanvasContext extends RecordingContext {
  // Each read's box: left, top, columns, rows.
  readBack: [number, number, number, number][] = [];
  constructor(
    readonly canvas: FakeOffscreenCanvas,
    readonly width: number,
    readonly height: number,
  ) {
    super();
  }
  measureText(text: string) {
    const m = super.measureText(text);
    if (!glyphHeights) return m;
    // The ink spans the advance.
    return {
      ...m,
      actualBoundingBoxAscent: glyphHeights.ascent,
      actualBoundingBoxDescent: glyphHeights.descent,
      actualBoundingBoxLeft: 0,
      actualBoundingBoxRight: m.width,
    };
  }
  clearRect(...args: number[]) {
    this.calls.push({ ...this.calls[0], op: "clearRect", args });
  }
  drawImage(image: FakeOffscreenCanvas, ...args: number[]) {
    this.calls.push({ ...this.calls[0], op: "drawImage", args: [contexts.indexOf(image.context!), ...args] });
  }
  beginPath() {}
  rect(...args: number[]) {
    this.calls.push({ ...this.calls[0], op: "rect", args });
  }
  clip() {}
  getImageData(x: number, y: number, w: number, h: number) {
    this.readBack.push([x, y, w, h]);
    const data = new Uint8ClampedArray(w * h * 4);
    data[0] = this.calls.filter((c) => c.op === "fillText").length;
    return { data };
  }
}

let contexts: FakeCanvasContext[] = [];
let contextOptions: unknown[] = [];

class FakeOffscreenCanvas {
  context: FakeCanvasContext | null = null;
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  getContext(_kind: string, options: unknown) {
    contextOptions.push(options);
    this.context = new FakeCanvasContext(this, this.width, this.height);
    contexts.push(this.context);
    return this.context;
  }
}

const request = (changes: Partial<VideoExportRequest> = {}): VideoExportRequest => ({
  sourcePath: "/v/in.mp4",
  outputPath: "/v/out.mp4",
  phrases: [{ words: [{ text: "hi", start: 0, end: 0.05 }], startMs: 0, endMs: 60 }],
  style: DEFAULT_CAPTION_STYLE,
  durationSec: 0.1,
  width: 4,
  height: 2,
  copyAudio: true,
  ...changes,
});

function backend(totalFrames: number, extra: Record<string, (c: never) => unknown> = {}) {
  return install_fake_backend({
    export_plan: () => ({ totalFrames: 999, fps: 30, bitrate: 2_000_000, pushesInFlight: PUSHES_IN_FLIGHT }),
    export_start: () => ({ jobId: "export-7", totalFrames }),
    export_push_frame: () => ({ framesWritten: 1, accepting: true }),
    export_finish: () => "/v/out.mp4",
    export_cancel: () => null,
    ...extra,
  });
}

beforeEach(() => {
  glyphHeights = undefined;
  contexts = [];
  contextOptions = [];
  vi.stubGlobal("OffscreenCanvas", FakeOffscreenCanvas);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  set_transport(null);
});

describe("run_exact_export", () => {
  it("plans, starts, pushes every frame of the job, then finishes", async () => {
    const be = backend(3);
    const progress: [number, string][] = [];
    const out = await run_exact_export(request({ onProgress: (f, s) => progress.push([f, s]) }));
    expect(out).toBe("/v/out.mp4");
    expect(be.commands()).toEqual([
      "export_plan",
      "export_start",
      "export_push_frame",
      "export_push_frame",
      "export_push_frame",
      "export_finish",
    ]);
    expect(be.calls[0].args).toEqual({ durationSec: 0.1, width: 4, height: 2 });
    // The run id names the start for a cancel that comes before its reply.
    const { runId, ...start } = be.calls[1].args as { runId: unknown };
    expect(typeof runId).toBe("string");
    expect(JSON.stringify(start)).toBe(
      '{"request":{"sourcePath":"/v/in.mp4","outputPath":"/v/out.mp4","width":4,"height":2,"totalFrames":999,"copyAudio":true,"bitrate":2000000}}',
    );
    const pushes = be.calls.filter((c) => c.cmd === "export_push_frame");
    // The first frame goes whole; the later ones as the boxes that can change, here all of
    // the frame, as this context cannot measure glyphs.
    const band = {
      "x-job-id": "export-7",
      "x-band-top": "0",
      "x-band-rows": "2",
      "x-band-left": "0",
      "x-band-cols": "4",
    };
    expect(pushes.map((p) => p.headers)).toEqual([
      { "x-job-id": "export-7", "x-frame": "0" },
      { ...band, "x-frame": "1" },
      { ...band, "x-frame": "2" },
    ]);
    expect(pushes.map((p) => p.body!.length)).toEqual([32, 32, 32]);
    // Frames 0 and 1 (0 and 33.3 ms) show the phrase, frame 2 (66.7 ms) does not.
    expect(pushes.map((p) => p.body![0])).toEqual([1, 2, 2]);
    expect(be.calls[5].args).toEqual({ jobId: "export-7" });
    // The start, the first answer and the last are always reported, the rest at most twice a second.
    expect(progress).toEqual([
      [0, "rendering"],
      [1 / 3, "rendering"],
      [1, "rendering"],
      [1, "finishing"],
    ]);
    // The export's canvas, the vignette's and the one the outline's shadow is probed on.
    expect(contexts.length).toBe(3);
    expect(contextOptions).toEqual(Array(3).fill({ willReadFrequently: true }));
  });

  describe("sends after the first frame only the boxes that can differ from the frame before", () => {
    // 100 x 200: the captions' 10 px font sits on row 169.75 (the preview's baseline, 0.225 em
    // above the row's bottom at 172), "HI" 20 px wide from column 40, its glyphs 7 px up and
    // 2 px down, plus 2 px of antialiasing and 1 px (0.1 em) to the sides; the bar fills rows
    // 190 to 199, to a third more of the width each frame.
    const plain = { ...DEFAULT_CAPTION_STYLE, strokeWidth: 0, wordPop: false, emphasisWords: [] };
    const word = (start: number, end: number) => [
      { words: [{ text: "hi", start, end }], startMs: start * 1000, endMs: end * 1000 },
    ];
    // Each read: left, top, columns, rows.
    it.each([
      [
        "a phrase's ink is cleared in the frame after its last, with the bar's new end near it",
        { phrases: word(0, 0.05) },
        [
          [0, 0, 100, 200],
          [0, 190, 35, 10],
          [33, 160, 35, 40],
          [66, 190, 34, 10],
        ],
      ],
      [
        "a later phrase is drawn in the box around it and the bar",
        { phrases: word(0.02, 0.04) },
        [
          [0, 0, 100, 200],
          [0, 160, 63, 40],
          [33, 160, 35, 40],
          [66, 190, 34, 10],
        ],
      ],
      [
        "the vignette changes no box",
        { phrases: word(0.02, 0.04), vignette: true },
        [
          [0, 0, 100, 200],
          [0, 160, 63, 40],
          [33, 160, 35, 40],
          [66, 190, 34, 10],
        ],
      ],
      [
        "an outline and its shadow widen it",
        { phrases: word(0.02, 0.04), strokeWidth: 10 },
        [
          [0, 0, 100, 200],
          [0, 108, 100, 92],
          [0, 108, 100, 92],
          [66, 190, 34, 10],
        ],
      ],
      [
        "nothing drawn sends one pixel",
        { phrases: [], bar: false },
        [
          [0, 0, 100, 200],
          [0, 0, 1, 1],
          [0, 0, 1, 1],
          [0, 0, 1, 1],
        ],
      ],
    ] as const)("%s", async (_name, c, reads) => {
      glyphHeights = { ascent: 7, descent: 2 };
      const style = {
        ...plain,
        showVignette: "vignette" in c,
        showProgressBar: !("bar" in c),
        strokeWidth: "strokeWidth" in c ? c.strokeWidth : 0,
      };
      const be = backend(4);
      await run_exact_export(request({ phrases: [...c.phrases], style, width: 100, height: 200 }));
      const pushes = be.calls.filter((p) => p.cmd === "export_push_frame");
      expect(pushes.map((p) => p.body!.length)).toEqual(reads.map((r) => r[2] * r[3] * 4));
      const keys = ["x-band-left", "x-band-top", "x-band-cols", "x-band-rows"];
      expect(pushes.map((p) => keys.map((k) => p.headers![k]))).toEqual(
        reads.map((r, i) => (i === 0 ? keys.map(() => undefined) : r.map(String))),
      );
      expect(contexts[0].readBack).toEqual(reads);
    });

    it("redraws no more than the outline where the canvas draws no shadow under it", async () => {
      glyphHeights = { ascent: 7, descent: 2 };
      const style = { ...plain, wordPop: true, showProgressBar: false, strokeWidth: 10 };
      const phrases = [{ words: [{ text: "hi", start: 0, end: 0.2 }], startMs: 0, endMs: 400 }];
      const later = async () => {
        contexts = [];
        backend(3);
        await run_exact_export(request({ phrases, style, width: 200, height: 400 }));
        return contexts[0].readBack.slice(1);
      };
      const shadowed = await later();
      // The probe's plain outline leaves ink; drawn with its shadow it reads the same.
      vi.spyOn(FakeCanvasContext.prototype, "getImageData").mockImplementation(function (
        this: FakeCanvasContext,
        x: number,
        y: number,
        w: number,
        h: number,
      ) {
        this.readBack.push([x, y, w, h]);
        return { data: new Uint8ClampedArray(w * h * 4).fill(255) };
      });
      const outlined = await later();
      expect(outlined).toHaveLength(shadowed.length);
      outlined.forEach(([, top, cols, rows], i) => {
        const [, sTop, sCols, sRows] = shadowed[i];
        // The shadow's reach less on every side, above and below alike.
        expect(sCols - cols).toBe(2 * 52);
        expect(sRows - rows).toBe(2 * 52);
        expect(top - sTop).toBe(52);
      });
    });

    it("redraws a popping word alone while the words beside it stay", async () => {
      glyphHeights = { ascent: 7, descent: 2 };
      // "HI" from column 15 and "YO" from column 65, 30 px apart.
      const style = { ...plain, wordPop: true, wordSpacingEm: 3, showProgressBar: false };
      const phrases = [
        {
          words: [
            { text: "hi", start: 0, end: 0.2 },
            { text: "yo", start: 0.2, end: 0.4 },
          ],
          startMs: 0,
          endMs: 400,
        },
      ];
      backend(3);
      await run_exact_export(request({ phrases, style, width: 100, height: 200 }));
      const [, ...later] = contexts[0].readBack;
      expect(later).toHaveLength(2);
      for (const [left, , cols] of later) {
        // Around "HI" as it grows, short of "YO".
        expect(left).toBeLessThanOrEqual(12);
        expect(left + cols).toBeGreaterThan(38);
        expect(left + cols).toBeLessThan(62);
      }
      const fills = contexts[0].calls.filter((c) => c.op === "fillText").map((c) => c.args[0]);
      expect(fills).toEqual(["HI", "YO", "HI", "HI"]);
    });
  });

  it("sends boxes far apart as separate bands, one after the other in the body", async () => {
    glyphHeights = { ascent: 7, descent: 2 };
    const style = { ...DEFAULT_CAPTION_STYLE, strokeWidth: 0, wordPop: false, emphasisWords: [], position: "top" };
    const phrases = [{ words: [{ text: "hi", start: 0, end: 0.05 }], startMs: 0, endMs: 50 }];
    const be = backend(3);
    await run_exact_export(request({ phrases, style: style as typeof DEFAULT_CAPTION_STYLE, width: 100, height: 200 }));
    const pushes = be.calls.filter((p) => p.cmd === "export_push_frame");
    // The phrase on rows 23 to 36, the bar on rows 190 to 199: the bar alone while the phrase
    // stays, then both as the phrase goes.
    const band = (p: (typeof pushes)[number]) =>
      ["x-band-left", "x-band-top", "x-band-cols", "x-band-rows"].map((k) => p.headers![k]);
    expect(pushes.slice(1).map((p) => [...band(p), p.body!.length])).toEqual([
      ["0", "190", "51", "10", 51 * 10 * 4],
      ["37,50", "23,190", "26,50", "14,10", (26 * 14 + 50 * 10) * 4],
    ]);
    expect(contexts[0].readBack).toEqual([
      [0, 0, 100, 200],
      [0, 190, 51, 10],
      [37, 23, 26, 14],
      [50, 190, 50, 10],
    ]);
  });

  it("carries a few frames a push after the first, never more bytes together than a whole frame", async () => {
    glyphHeights = { ascent: 7, descent: 2 };
    const plan = { totalFrames: 999, fps: 30, bitrate: 2_000_000, pushesInFlight: 2, framesPerPush: 3 };
    const style = { ...DEFAULT_CAPTION_STYLE, strokeWidth: 0, wordPop: false, emphasisWords: [], position: "top" };
    const still = [{ words: [{ text: "hi", start: 0, end: 9 }], startMs: 0, endMs: 9000 }];
    // A new phrase each frame: with glyphs it cannot measure, every frame redraws it all.
    const changing = Array.from({ length: 5 }, (_, i) => ({
      words: [{ text: `w${i}`, start: i / 30, end: (i + 1) / 30 }],
      startMs: (i * 1000) / 30,
      endMs: ((i + 1) * 1000) / 30,
    }));
    for (const [phrases, heights, frames, expected] of [
      [still, glyphHeights, 8, [["0"], ["1", "1,1,1"], ["4", "1,1,1"], ["7"]]],
      [changing, undefined, 4, [["0"], ["1"], ["2"], ["3"]]],
    ] as const) {
      glyphHeights = heights;
      contexts = [];
      const be = backend(frames, { export_plan: () => plan });
      const progress: number[] = [];
      await run_exact_export({
        ...request({ phrases, style: style as typeof DEFAULT_CAPTION_STYLE, width: 100, height: 200 }),
        onProgress: (f) => progress.push(f),
      });
      const pushes = be.calls.filter((p) => p.cmd === "export_push_frame");
      expect(pushes.map((p) => [p.headers!["x-frame"], p.headers!["x-frame-bands"]].filter(Boolean))).toEqual(expected);
      // The body holds every read, in the order drawn.
      const reads = contexts[0].readBack.map(([, , cols, rows]) => cols * rows * 4);
      expect(pushes.map((p) => p.body!.length).reduce((a, b) => a + b)).toBe(reads.reduce((a, b) => a + b));
      expect(pushes.every((p) => p.body!.length <= 100 * 200 * 4)).toBe(true);
      expect(progress.at(-1)).toBe(1);
    }
  });

  it("sends every frame whole when asked to", async () => {
    glyphHeights = { ascent: 7, descent: 2 };
    const be = backend(3);
    await run_exact_export(request({ width: 100, height: 200 }), { wholeFrames: true });
    const pushes = be.calls.filter((p) => p.cmd === "export_push_frame");
    expect(pushes.map((p) => p.headers)).toEqual([0, 1, 2].map((i) => ({ "x-job-id": "export-7", "x-frame": `${i}` })));
    expect(pushes.map((p) => p.body!.length)).toEqual(Array(3).fill(80_000));
    // Every frame drawn from empty, vignette and all.
    const drawn = contexts[0].calls;
    expect(drawn.filter((c) => c.op === "clearRect").map((c) => c.args)).toEqual(Array(3).fill([0, 0, 100, 200]));
    expect(drawn.filter((c) => c.op === "fillRect" && typeof c.fillStyle === "object").length).toBe(3);
    expect(contexts.length).toBe(1);
  });

  it("repaints in later frames only the boxes that change, clipped to them, from the vignette", async () => {
    glyphHeights = { ascent: 7, descent: 2 };
    const style = { ...DEFAULT_CAPTION_STYLE, strokeWidth: 0, wordPop: false, emphasisWords: [] };
    const phrases = [{ words: [{ text: "hi", start: 0, end: 0.02 }], startMs: 0, endMs: 20 }];
    backend(3);
    await run_exact_export(request({ phrases, style, width: 100, height: 200 }));
    const [ctx, vignette] = contexts;
    // The vignette is drawn once, on its own layer; frame 0 is laid on a copy of it.
    const gradientFill = (c: FakeCanvasContext) =>
      c.calls.filter((d) => d.op === "fillRect" && typeof d.fillStyle === "object");
    expect(gradientFill(vignette).length).toBe(1);
    expect(gradientFill(ctx).length).toBe(0);
    // Frame 1 clears the phrase and the bar's new end (one box), frame 2 the bar's end.
    const repaint = ctx.calls
      .filter((c) => ["rect", "clearRect", "drawImage"].includes(c.op))
      .map((c) => [c.op, ...c.args]);
    expect(repaint).toEqual([
      ["clearRect", 0, 0, 100, 200],
      ["drawImage", 1, 0, 0, 100, 200, 0, 0, 100, 200],
      ["rect", 0, 160, 63, 40],
      ["clearRect", 0, 160, 63, 40],
      ["drawImage", 1, 0, 160, 63, 40, 0, 160, 63, 40],
      ["rect", 50, 190, 50, 10],
      ["clearRect", 50, 190, 50, 10],
      ["drawImage", 1, 50, 190, 50, 10, 50, 190, 50, 10],
    ]);
  });

  it("keeps a few numbered pushes travelling and draws the next frame meanwhile", async () => {
    const replies: Deferred<unknown>[] = [];
    const be = backend(PUSHES_IN_FLIGHT + 2, {
      export_push_frame: () => {
        replies.push(deferred());
        return replies.at(-1)!.promise;
      },
    });
    const run = run_exact_export(request());
    await flush();
    const pushed = () => be.calls.filter((c) => c.cmd === "export_push_frame");
    expect(pushed().length).toBe(PUSHES_IN_FLIGHT);
    // The next frame is already read back and waits for the oldest push's answer.
    expect(contexts[0].readBack.length).toBe(PUSHES_IN_FLIGHT + 1);
    for (let k = 0; k < 2; k++) {
      replies[k].resolve({ framesWritten: k + 1, accepting: true });
      await flush();
      expect(pushed().length).toBe(PUSHES_IN_FLIGHT + k + 1);
    }
    for (const r of replies) r.resolve({ framesWritten: 0, accepting: true });
    await expect(run).resolves.toBe("/v/out.mp4");
    expect(pushed().map((c) => c.headers!["x-frame"])).toEqual(
      Array.from({ length: PUSHES_IN_FLIGHT + 2 }, (_, i) => `${i}`),
    );
  });

  it("sends no more frames after an abort raised while pushes travel, and cancels before they end", async () => {
    const reply = deferred<unknown>();
    const abort = new AbortController();
    const be = backend(PUSHES_IN_FLIGHT + 3, { export_push_frame: () => reply.promise });
    const run = run_exact_export(request({ signal: abort.signal }));
    await flush();
    abort.abort();
    await flush();
    reply.resolve({ framesWritten: 1, accepting: true });
    await expect(run).rejects.toBeInstanceOf(ExportCancelled);
    expect(be.commands()).toEqual([
      "export_plan",
      "export_start",
      ...Array(PUSHES_IN_FLIGHT).fill("export_push_frame"),
      "export_cancel",
    ]);
  });

  it("clears the bar's new end each frame and draws the bar from empty to full", async () => {
    backend(3);
    await run_exact_export(request({ phrases: [], style: { ...DEFAULT_CAPTION_STYLE, showVignette: false } }));
    const calls = contexts[0].calls;
    expect(calls.filter((c) => c.op === "clearRect").map((c) => c.args)).toEqual([
      [0, 0, 4, 2],
      [0, 0, 3, 2],
      [2, 0, 2, 2],
    ]);
    const bars = calls.filter((c) => c.op === "fillRect" && c.fillStyle === "#ffe14d").map((c) => c.args[2]);
    expect(bars).toEqual([0, 2, 4]);
  });

  it("draws an empty bar when the job has one frame", async () => {
    backend(1);
    await run_exact_export(request({ phrases: [] }));
    const bar = contexts[0].calls.find((c) => c.op === "fillRect" && c.fillStyle === "#ffe14d");
    expect(bar!.args[2]).toBe(0);
  });

  it("reports progress at most twice a second, and always the last frame", async () => {
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (clock += 200));
    backend(10);
    const progress: number[] = [];
    await run_exact_export(request({ onProgress: (f, s) => s === "rendering" && progress.push(f) }));
    expect(progress).toEqual([0, 0.1, 0.4, 0.7, 1]);
  });

  it("stops pushing when the encoder no longer accepts, and still finishes", async () => {
    let n = 0;
    const be = backend(300, { export_push_frame: () => ({ framesWritten: ++n, accepting: n < 11 }) });
    const progress: string[] = [];
    await run_exact_export(request({ onProgress: (_f, s) => progress.push(s) }));
    // The pushes already travelling when the 11th was answered still went.
    expect(be.commands().filter((c) => c === "export_push_frame").length).toBe(11 + PUSHES_IN_FLIGHT - 1);
    expect(be.commands().at(-1)).toBe("export_finish");
    expect(progress.at(-1)).toBe("finishing");
  });

  it("starts nothing on an abort that came before the start", async () => {
    const be = backend(3);
    const abort = new AbortController();
    abort.abort();
    const run = run_exact_export(request({ signal: abort.signal }));
    await expect(run).rejects.toBeInstanceOf(ExportCancelled);
    await expect(run).rejects.toMatchObject({ name: "ExportCancelled", message: "Export cancelled" });
    expect(be.commands()).toEqual(["export_plan"]);
  });

  it("sends the cancel at once while the start or the finish is awaited, naming the start's run or the job", async () => {
    for (const held of ["export_start", "export_finish"]) {
      const reply = deferred<unknown>();
      const abort = new AbortController();
      const be = backend(2, { [held]: () => reply.promise });
      const run = run_exact_export(request({ signal: abort.signal }));
      for (let i = 0; i < 50 && be.commands().at(-1) !== held; i++) await flush();
      expect(be.commands().at(-1), held).toBe(held);
      abort.abort();
      expect(be.commands().at(-1), held).toBe("export_cancel");
      const { runId } = be.calls[1].args as { runId: string };
      expect(be.calls.at(-1)!.args, held).toEqual({ jobId: held === "export_start" ? runId : "export-7" });
      // The back end's answer to the call the cancel stopped.
      reply.reject("Cancelled");
      await expect(run, held).rejects.toBeInstanceOf(ExportCancelled);
      expect(
        be.commands().filter((c) => c === "export_cancel"),
        held,
      ).toHaveLength(1);
      set_transport(null);
    }
  });

  it("sees an abort raised during a push before the next frame", async () => {
    const abort = new AbortController();
    const be = backend(5, {
      export_push_frame: () => {
        abort.abort();
        return { framesWritten: 1, accepting: true };
      },
    });
    await expect(run_exact_export(request({ signal: abort.signal }))).rejects.toBeInstanceOf(ExportCancelled);
    expect(be.commands()).toEqual(["export_plan", "export_start", "export_push_frame", "export_cancel"]);
  });

  it.each(["export_push_frame", "export_finish"])("cancels and reports the error of a failed %s", async (cmd) => {
    const be = backend(2, {
      [cmd]: () => {
        throw "Export failed: ffmpeg exited";
      },
      export_cancel: () => {
        throw "cancel failed too";
      },
    });
    await expect(run_exact_export(request())).rejects.toBe("Export failed: ffmpeg exited");
    expect(be.commands().at(-1)).toBe("export_cancel");
  });

  it("draws and reads back the first frame while the encoder starts, and pushes it once started", async () => {
    const start: Deferred<unknown> = deferred();
    const first: Deferred<unknown> = deferred();
    const be = backend(2, {
      export_start: () => start.promise,
      export_push_frame: (c: { headers: Record<string, string> }) =>
        c.headers["x-frame"] === "0" ? first.promise : { framesWritten: 2, accepting: true },
    });
    const progress: [number, string][] = [];
    const run = run_exact_export(request({ onProgress: (p, stage) => progress.push([p, stage]) }));
    await flush();
    expect(contexts[0].readBack).toEqual([[0, 0, 4, 2]]);
    expect(be.commands()).toEqual(["export_plan", "export_start"]);
    // It shows as running once the first frame is on its way, not before.
    expect(progress).toEqual([]);
    start.resolve({ jobId: "export-7", totalFrames: 2 });
    await flush();
    expect(progress).toEqual([[0, "rendering"]]);
    first.resolve({ framesWritten: 1, accepting: true });
    await expect(run).resolves.toBe("/v/out.mp4");
    expect(be.commands().filter((c) => c === "export_push_frame")).toHaveLength(2);
  });

  it("shows a slow start as running before the first frame is sent, and a failed one never later", async () => {
    const start: Deferred<unknown> = deferred();
    backend(2, { export_start: () => start.promise });
    const progress: [number, string][] = [];
    const run = run_exact_export(request({ onProgress: (p, stage) => progress.push([p, stage]) }));
    await new Promise((r) => setTimeout(r, 200));
    expect(progress).toEqual([[0, "rendering"]]);
    start.resolve({ jobId: "export-7", totalFrames: 2 });
    await expect(run).resolves.toBe("/v/out.mp4");
    expect(progress.filter(([p]) => p === 0)).toHaveLength(1);

    progress.length = 0;
    backend(2, { export_start: () => Promise.reject("ffmpeg failed: no") });
    await expect(run_exact_export(request({ onProgress: (p, stage) => progress.push([p, stage]) }))).rejects.toBe(
      "ffmpeg failed: no",
    );
    await new Promise((r) => setTimeout(r, 200));
    expect(progress).toEqual([]);
  });

  it("cancels a job that starts after the first frame failed to draw", async () => {
    const start: Deferred<unknown> = deferred();
    const be = backend(2, { export_start: () => start.promise });
    vi.spyOn(FakeCanvasContext.prototype, "getImageData").mockImplementation(() => {
      throw new Error("read-back failed");
    });
    await expect(run_exact_export(request())).rejects.toThrow("read-back failed");
    start.resolve({ jobId: "export-7", totalFrames: 2 });
    await flush();
    expect(be.commands()).toEqual(["export_plan", "export_start", "export_cancel"]);
    // Named by its run, which reaches the start still going and the job it became.
    const { runId } = be.calls.find((c) => c.cmd === "export_start")!.args as { runId: string };
    expect(be.calls.at(-1)!.args).toEqual({ jobId: runId });
  });

  it.each(["export_plan", "export_start"])("has nothing to cancel when %s fails", async (cmd) => {
    const be = backend(2, {
      [cmd]: () => {
        throw "nope";
      },
    });
    await expect(run_exact_export(request())).rejects.toBe("nope");
    expect(be.commands()).not.toContain("export_cancel");
  });

  it("fails before starting a job without a canvas", async () => {
    const be = backend(2);
    vi.stubGlobal("OffscreenCanvas", undefined);
    await expect(run_exact_export(request())).rejects.toThrow("Could not create the export canvas");
    expect(be.commands()).toEqual(["export_plan"]);
    vi.stubGlobal(
      "OffscreenCanvas",
      class {
        getContext() {
          return null;
        }
      },
    );
    await expect(run_exact_export(request())).rejects.toThrow("Could not create the export canvas");
  });

  it("draws on a detached canvas element where there is no offscreen canvas", async () => {
    backend(1);
    vi.stubGlobal("OffscreenCanvas", undefined);
    const created: { width: number; height: number }[] = [];
    vi.stubGlobal("document", {
      createElement: () => {
        const el = {
          width: 0,
          height: 0,
          getContext: (_k: string, o: unknown) => new FakeOffscreenCanvas(el.width, el.height).getContext(_k, o),
        };
        created.push(el);
        return el;
      },
    });
    await expect(run_exact_export(request())).resolves.toBe("/v/out.mp4");
    // The export's canvas, the vignette's and the shadow probe's.
    expect(created.map(({ width, height }) => [width, height])).toEqual([
      [4, 2],
      [4, 2],
      [64, 64],
    ]);
    expect(contextOptions).toEqual(Array(3).fill({ willReadFrequently: true }));
  });
});
