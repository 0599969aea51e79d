// The exact export: every caption frame is drawn here and pushed to the back end, which lays
// it over the video. A few numbered pushes travel at once, so the page draws while the
// frames before cross; the back end writes them in number order, and its answers pace the
// drawing to the encoder.
// The first frame goes whole and the back end keeps the last frame; every later frame is
// redrawn and sent only in the boxes where it can differ from the one before: the words whose
// look changed (mostly the one popping) and the bar's new end. Those frames travel a few to a
// push, since each push costs a request of its own whatever it carries.

import { new_run_id } from "../ipc";
import {
  type ExportPlan,
  type FramePushResult,
  export_cancel,
  export_finish,
  export_push_frame,
  export_start,
  request_export_plan,
} from "../ipc/export";
import type { VideoExportRequest } from "./export_request";
import {
  type PixelBox,
  type PlacedPhrase,
  type ProbeContext,
  draw_overlay,
  draw_progress_bar,
  draw_vignette,
  draw_words,
  place_captions,
  progress_bar_rows,
  SHADOW_PROBE_PX,
  stroke_shadow_reach,
} from "./render";
import type { CaptionStyle } from "./style";

export class ExportCancelled extends Error {
  constructor() {
    super("Export cancelled");
    this.name = "ExportCancelled";
  }
}

// Each progress report redraws part of the interface, which takes the processor from the
// encoder: two a second are enough to watch.
const PROGRESS_EVERY_MS = 500;
// An export shows as running once its first frame is sent, which its redraw would otherwise
// hold back; a start slower than this shows it sooner, so that it can be cancelled.
const SLOW_START_MS = 150;

type ExportCanvas = OffscreenCanvas | HTMLCanvasElement;

type ReadBackContext = ProbeContext & {
  canvas: ExportCanvas;
  beginPath(): void;
  rect(x: number, y: number, w: number, h: number): void;
  clip(): void;
  drawImage(
    image: ExportCanvas,
    sx: number,
    sy: number,
    sw: number,
    sh: number,
    dx: number,
    dy: number,
    dw: number,
    dh: number,
  ): void;
};

// An offscreen canvas, or a canvas element never added to the page where a web view lacks one.
function export_canvas(width: number, height: number): ReadBackContext {
  let canvas: ExportCanvas | null = null;
  if (typeof OffscreenCanvas !== "undefined") {
    canvas = new OffscreenCanvas(width, height);
  } else if (typeof document !== "undefined") {
    canvas = Object.assign(document.createElement("canvas"), { width, height });
  }
  const ctx = canvas?.getContext("2d", { willReadFrequently: true });
  if (!ctx) throw new Error("Could not create the export canvas");
  return ctx as unknown as ReadBackContext;
}

// Boxes closer than this in rows are redrawn, read and sent as one: each has its own cost.
const BAND_GAP_ROWS = 32;

// The boxes as bands from the top down, none sharing a row, none empty: boxes near in rows
// become the box around them.
function bands_of(boxes: readonly PixelBox[]): PixelBox[] {
  const sorted = boxes.filter((b) => b.bottom > b.top && b.right > b.left).sort((a, b) => a.top - b.top);
  const bands: PixelBox[] = [];
  for (const b of sorted) {
    const last = bands.at(-1);
    if (last && b.top <= last.bottom + BAND_GAP_ROWS) {
      last.bottom = Math.max(last.bottom, b.bottom);
      last.left = Math.min(last.left, b.left);
      last.right = Math.max(last.right, b.right);
    } else {
      bands.push({ ...b });
    }
  }
  return bands;
}

const meets = (a: PixelBox, b: PixelBox) =>
  a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// The bands' pixels, one read a band, each row after row.
function read_bands(ctx: ReadBackContext, bands: readonly PixelBox[]): Uint8Array[] {
  return bands.map((b) => {
    const { data } = ctx.getImageData(b.left, b.top, b.right - b.left, b.bottom - b.top);
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  });
}

// A drawn frame as it travels: its reads, and the boxes they are (none: the whole frame).
interface DrawnFrame {
  reads: Uint8Array[];
  bands: PixelBox[] | null;
}

const bytes_of = (f: DrawnFrame) => f.reads.reduce((n, r) => n + r.byteLength, 0);

// One push's body and headers: a whole frame, or the frames' bands one after the other, with
// how many bands each frame has when there are more frames than one.
function push_of(frames: readonly DrawnFrame[]): { body: Uint8Array; headers: Record<string, string> } {
  const reads = frames.flatMap((f) => f.reads);
  let body = reads[0];
  if (reads.length !== 1) {
    body = new Uint8Array(reads.reduce((n, r) => n + r.byteLength, 0));
    let at = 0;
    for (const r of reads) {
      body.set(r, at);
      at += r.byteLength;
    }
  }
  const bands = frames.flatMap((f) => f.bands ?? []);
  if (bands.length === 0) return { body, headers: {} };
  const headers: Record<string, string> = {
    "x-band-top": bands.map((b) => b.top).join(","),
    "x-band-rows": bands.map((b) => b.bottom - b.top).join(","),
    "x-band-left": bands.map((b) => b.left).join(","),
    "x-band-cols": bands.map((b) => b.right - b.left).join(","),
  };
  if (frames.length > 1) headers["x-frame-bands"] = frames.map((f) => f.bands!.length).join(",");
  return { body, headers };
}

// What a frame shows that can change: the phrase as placed, and where the bar's fill ends.
interface Shown {
  phrase: PlacedPhrase | null;
  barEnd: number;
}

// The boxes where two frames can differ: the words whose look changed, where they were and
// where they are, or every word of both when the phrase changed; and the bar's columns
// between its two ends.
function changed_boxes(before: Shown, now: Shown, style: CaptionStyle, width: number, height: number): PixelBox[] {
  const boxes: PixelBox[] = [];
  const [a, b] = [before.phrase, now.phrase];
  if (a && b && a.index === b.index && a.words.length === b.words.length) {
    b.words.forEach((w, j) => {
      if (w.look !== a.words[j].look) boxes.push(a.words[j].ink, w.ink);
    });
  } else {
    for (const w of [...(a?.words ?? []), ...(b?.words ?? [])]) boxes.push(w.ink);
  }
  if (style.showProgressBar && before.barEnd !== now.barEnd) {
    const bar = progress_bar_rows(height);
    const left = Math.floor(Math.min(before.barEnd, now.barEnd));
    const right = Math.min(width, Math.ceil(Math.max(before.barEnd, now.barEnd)) + 1);
    boxes.push({ left, right, ...bar });
  }
  return boxes;
}

export interface ExactExportOptions {
  // Draws and sends every frame whole: the road the bands are compared against.
  wholeFrames?: boolean;
}

export async function run_exact_export(req: VideoExportRequest, options: ExactExportOptions = {}): Promise<string> {
  const { width, height } = req;
  const plan = await request_export_plan(req);
  const ctx = export_canvas(width, height);
  if (req.signal?.aborted) throw new ExportCancelled();
  // The abort reaches the back end at once, whatever the export is waiting for: the start
  // (named by its run), a frame's write or the finish (named by the job).
  const runId = new_run_id();
  let jobId: string | null = null;
  let cancel: Promise<void> | null = null;
  // Sent once, by the abort or by a failure after the start.
  const sendCancel = () =>
    (cancel ??= export_cancel(jobId ?? runId).then(
      () => {},
      () => {},
    ));
  const onAbort = () => void sendCancel();
  req.signal?.addEventListener("abort", onAbort);
  let shownRunning = false;
  const showRunning = () => {
    if (!shownRunning) req.onProgress?.(0, "rendering");
    shownRunning = true;
  };
  const slowStart = setTimeout(showRunning, SLOW_START_MS);
  try {
    return await run_started_export(req, options, ctx, plan, runId, (id) => (jobId = id), sendCancel, showRunning);
  } catch (err) {
    if (req.signal?.aborted) throw new ExportCancelled();
    throw err;
  } finally {
    clearTimeout(slowStart);
    req.signal?.removeEventListener("abort", onAbort);
  }
}

async function run_started_export(
  req: VideoExportRequest,
  options: ExactExportOptions,
  ctx: ReadBackContext,
  plan: ExportPlan,
  runId: string,
  onStarted: (jobId: string) => void,
  sendCancel: () => Promise<void>,
  showRunning: () => void,
): Promise<string> {
  const { width, height, style, phrases } = req;
  const starting = export_start(
    {
      sourcePath: req.sourcePath,
      outputPath: req.outputPath,
      width,
      height,
      totalFrames: plan.totalFrames,
      copyAudio: req.copyAudio,
      bitrate: plan.bitrate,
    },
    runId,
  );
  // Drawn once, while the encoder starts: the first frame is laid on it, and later frames
  // copy the boxes they redraw back from it.
  let vignette: ReadBackContext | null = null;
  // How far the outline's shadow reaches on this canvas: the boxes redrawn are no larger.
  let shadowReach: number | undefined;
  let total = plan.totalFrames;
  // The frame the canvas holds: each later frame redraws only the boxes where it can differ.
  let shown: Shown = { phrase: null, barEnd: 0 };
  // Draws frame i and reads back what it sends: the whole frame, or the boxes it redrew.
  const render = (i: number): DrawnFrame => {
    const t = (i / plan.fps) * 1000;
    const fraction = total > 1 ? i / (total - 1) : 0;
    const now: Shown = {
      phrase: place_captions(ctx, phrases, style, t, width, height, shadowReach),
      barEnd: width * fraction,
    };
    const before = shown;
    shown = now;
    if (i === 0 || options.wholeFrames) {
      ctx.clearRect(0, 0, width, height);
      if (vignette) {
        ctx.drawImage(vignette.canvas, 0, 0, width, height, 0, 0, width, height);
        draw_progress_bar(ctx, style, fraction, width, height);
      } else {
        draw_overlay(ctx, style, fraction, width, height);
      }
      if (now.phrase) draw_words(ctx, style, now.phrase.words, height);
      return { reads: read_bands(ctx, [{ left: 0, top: 0, right: width, bottom: height }]), bands: null };
    }
    const bands = bands_of(changed_boxes(before, now, style, width, height));
    const bar = progress_bar_rows(height);
    // Each band is drawn again as the whole frame would be, clipped to it: what lies outside
    // is the frame before's, and the same.
    for (const b of bands) {
      const [w, h] = [b.right - b.left, b.bottom - b.top];
      ctx.save();
      ctx.beginPath();
      ctx.rect(b.left, b.top, w, h);
      ctx.clip();
      ctx.clearRect(b.left, b.top, w, h);
      if (vignette) ctx.drawImage(vignette.canvas, b.left, b.top, w, h, b.left, b.top, w, h);
      if (b.bottom > bar.top) draw_progress_bar(ctx, style, fraction, width, height);
      if (now.phrase)
        draw_words(
          ctx,
          style,
          now.phrase.words.filter((word) => meets(word.ink, b)),
          height,
        );
      ctx.restore();
    }
    // A frame like the one before still sends a pixel: the back end refuses empty bands.
    if (bands.length === 0) bands.push({ left: 0, top: 0, right: 1, bottom: 1 });
    return { reads: read_bands(ctx, bands), bands };
  };
  // The first frame, the same whatever the job's frame count, is drawn while the encoder starts.
  let first: DrawnFrame;
  try {
    if (style.showVignette && !options.wholeFrames && plan.totalFrames > 1) {
      vignette = export_canvas(width, height);
      draw_vignette(vignette, style, width, height);
    }
    if (!options.wholeFrames && plan.totalFrames > 1 && style.strokeWidth > 0)
      shadowReach = stroke_shadow_reach(export_canvas(SHADOW_PROBE_PX, SHADOW_PROBE_PX), style);
    first = render(0);
  } catch (err) {
    // The start goes on without us: its run is cancelled by name.
    void starting.catch(() => {});
    void sendCancel();
    throw err;
  }
  const started = await starting;
  const { jobId } = started;
  onStarted(jobId);
  total = started.totalFrames;
  // Each push in flight, and how many frames it carries.
  const travelling: { reply: Promise<FramePushResult>; frames: number }[] = [];
  // The back end's numbers; a plan without sensible ones still sends one frame at a time.
  const inFlight = Math.max(1, Math.floor(plan.pushesInFlight) || 1);
  const perPush = options.wholeFrames ? 1 : Math.max(1, Math.floor(plan.framesPerPush ?? 1) || 1);
  let answered = 0;
  let reported = -Infinity;
  // Waits for the oldest push; false once the encoder takes no more frames.
  const settleOldest = async (): Promise<boolean> => {
    const { reply: pending, frames } = travelling.shift()!;
    const reply = await pending;
    answered += frames;
    const now = performance.now();
    if (answered >= total || now - reported >= PROGRESS_EVERY_MS) {
      reported = now;
      req.onProgress?.(Math.min(1, answered / total), "rendering");
    }
    return reply.accepting;
  };
  try {
    let accepting = true;
    // A frame drawn that did not fit the push before: it opens the next.
    let carried: DrawnFrame | null = null;
    let next = 0;
    while (next < total && accepting) {
      if (req.signal?.aborted) throw new ExportCancelled();
      const number = next;
      // The first frame goes alone, whole; later ones a few to a push, never more bytes
      // together than a whole frame.
      const most = number === 0 ? 1 : perPush;
      const frames: DrawnFrame[] = [];
      let bytes = 0;
      while (frames.length < most && next < total) {
        const frame: DrawnFrame = carried ?? (next === 0 ? first : render(next));
        const size = bytes_of(frame);
        carried = null;
        if (frames.length > 0 && bytes + size > width * height * 4) {
          carried = frame;
          break;
        }
        frames.push(frame);
        bytes += size;
        next++;
      }
      while (accepting && travelling.length >= inFlight) accepting = await settleOldest();
      if (!accepting) break;
      // An abort raised while earlier pushes travelled sends no more frames.
      if (req.signal?.aborted) throw new ExportCancelled();
      const { body, headers } = push_of(frames);
      const reply = export_push_frame(jobId, number, body, headers);
      // Its failure is seen when its turn to be awaited comes.
      reply.catch(() => {});
      travelling.push({ reply, frames: frames.length });
      // The page's redraw for it then overlaps the first frame's long way to the encoder.
      if (number === 0) showRunning();
    }
    while (travelling.length) await settleOldest();
    req.onProgress?.(1, "finishing");
    return await export_finish(jobId);
  } catch (err) {
    // The cancel also ends pushes still waiting for their turn; their outcomes no longer
    // matter, and a failed cancel does not either: the run's own error is the one to report.
    await sendCancel();
    await Promise.allSettled(travelling.map((t) => t.reply));
    throw err;
  }
}
