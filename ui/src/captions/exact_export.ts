// The exact export: every caption frame is drawn here and pushed to the back end, which lays
// it over the video. A few numbered pushes travel at once, so the page draws while the
// frames before cross; the back end writes them in number order, and its answers pace the
// drawing to the encoder.
// The first frame goes whole and the back end keeps the last frame; every later frame sends
// only the bands of rows that can differ from the one before (the bar and the captions, of
// both frames), since the rest, transparent or the vignette, is the same in every frame.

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
  type CaptionContext,
  type RowSpan,
  draw_captions,
  draw_overlay,
  draw_progress_bar,
  draw_vignette,
} from "./render";

export class ExportCancelled extends Error {
  constructor() {
    super("Export cancelled");
    this.name = "ExportCancelled";
  }
}

// Each progress report redraws part of the interface, which takes the processor from the
// encoder: two a second are enough to watch.
const PROGRESS_EVERY_MS = 500;

type ExportCanvas = OffscreenCanvas | HTMLCanvasElement;

type ReadBackContext = CaptionContext & {
  canvas: ExportCanvas;
  clearRect(x: number, y: number, w: number, h: number): void;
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
  getImageData(x: number, y: number, w: number, h: number): { data: Uint8ClampedArray };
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

// Bands closer than this are read and sent as one: a read has its own cost.
const BAND_GAP_ROWS = 32;

// The spans as bands from the top down, apart, none empty.
function bands_of(spans: readonly (RowSpan | null)[]): RowSpan[] {
  const sorted = spans.filter((s): s is RowSpan => !!s && s.bottom > s.top).sort((a, b) => a.top - b.top);
  const bands: RowSpan[] = [];
  for (const s of sorted) {
    const last = bands.at(-1);
    if (last && s.top <= last.bottom + BAND_GAP_ROWS) last.bottom = Math.max(last.bottom, s.bottom);
    else bands.push({ ...s });
  }
  return bands;
}

// The bands' rows, one band after the other.
function read_bands(ctx: ReadBackContext, width: number, bands: readonly RowSpan[]): Uint8Array {
  const reads = bands.map((b) => ctx.getImageData(0, b.top, width, b.bottom - b.top).data);
  if (reads.length === 1) return new Uint8Array(reads[0].buffer, reads[0].byteOffset, reads[0].byteLength);
  const out = new Uint8Array(reads.reduce((n, r) => n + r.byteLength, 0));
  let at = 0;
  for (const r of reads) {
    out.set(r, at);
    at += r.byteLength;
  }
  return out;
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
  try {
    return await run_started_export(req, options, ctx, plan, runId, (id) => (jobId = id), sendCancel);
  } catch (err) {
    if (req.signal?.aborted) throw new ExportCancelled();
    throw err;
  } finally {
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
): Promise<string> {
  const { width, height, style, phrases } = req;
  // Said as the start goes: the page's redraw for it then overlaps the encoder's start
  // instead of holding the start back.
  req.onProgress?.(0, "rendering");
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
  // The rows where the canvas holds more than the vignette, and the vignette alone to put
  // back there: cheaper than clearing and drawing every row of every frame.
  let dirty: RowSpan[] = [];
  // Drawn once, while the encoder starts: the first frame is laid on it, and later frames
  // copy their cleared rows back from it.
  let vignette: ReadBackContext | null = null;
  let total = plan.totalFrames;
  // Draws frame i and reads back what it sends, with the headers that say which rows those are.
  const render = (i: number): { frame: Uint8Array; headers: Record<string, string> } => {
    const t = (i / plan.fps) * 1000;
    const fraction = total > 1 ? i / (total - 1) : 0;
    const whole = i === 0 || options.wholeFrames;
    let bar: RowSpan | null;
    if (whole) {
      ctx.clearRect(0, 0, width, height);
      if (vignette) {
        ctx.drawImage(vignette.canvas, 0, 0, width, height, 0, 0, width, height);
        bar = draw_progress_bar(ctx, style, fraction, width, height);
      } else {
        bar = draw_overlay(ctx, style, fraction, width, height);
      }
    } else {
      for (const d of dirty) {
        const rows = d.bottom - d.top;
        ctx.clearRect(0, d.top, width, rows);
        if (vignette) ctx.drawImage(vignette.canvas, 0, d.top, width, rows, 0, d.top, width, rows);
      }
      bar = draw_progress_bar(ctx, style, fraction, width, height);
    }
    // The frame before's drawn rows go back to the vignette alone unless drawn again.
    const before = dirty;
    dirty = bands_of([bar, draw_captions(ctx, phrases, style, t, width, height)]);
    const headers: Record<string, string> = {};
    if (whole) return { frame: read_bands(ctx, width, [{ top: 0, bottom: height }]), headers };
    const bands = bands_of([...dirty, ...before]);
    // A frame like the one before still sends a row: the back end refuses empty bands.
    if (bands.length === 0) bands.push({ top: 0, bottom: 1 });
    headers["x-band-top"] = bands.map((b) => b.top).join(",");
    headers["x-band-rows"] = bands.map((b) => b.bottom - b.top).join(",");
    return { frame: read_bands(ctx, width, bands), headers };
  };
  // The first frame, the same whatever the job's frame count, is drawn while the encoder starts.
  let first: ReturnType<typeof render>;
  try {
    if (style.showVignette && !options.wholeFrames && plan.totalFrames > 1) {
      vignette = export_canvas(width, height);
      draw_vignette(vignette, style, width, height);
    }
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
  const travelling: Promise<FramePushResult>[] = [];
  // The back end's number; a plan without a sensible one still sends one at a time.
  const inFlight = Math.max(1, Math.floor(plan.pushesInFlight) || 1);
  let answered = 0;
  let reported = -Infinity;
  // Waits for the oldest push; false once the encoder takes no more frames.
  const settleOldest = async (): Promise<boolean> => {
    const reply = await travelling.shift()!;
    const now = performance.now();
    if (++answered === total || now - reported >= PROGRESS_EVERY_MS) {
      reported = now;
      req.onProgress?.(answered / total, "rendering");
    }
    return reply.accepting;
  };
  try {
    let accepting = true;
    for (let i = 0; i < total && accepting; i++) {
      if (req.signal?.aborted) throw new ExportCancelled();
      const { frame, headers } = i === 0 ? first : render(i);
      while (accepting && travelling.length >= inFlight) accepting = await settleOldest();
      if (!accepting) break;
      // An abort raised while earlier pushes travelled sends no more frames.
      if (req.signal?.aborted) throw new ExportCancelled();
      const push = export_push_frame(jobId, i, frame, headers);
      // Its failure is seen when its turn to be awaited comes.
      push.catch(() => {});
      travelling.push(push);
    }
    while (travelling.length) await settleOldest();
    req.onProgress?.(1, "finishing");
    return await export_finish(jobId);
  } catch (err) {
    // The cancel also ends pushes still waiting for their turn; their outcomes no longer
    // matter, and a failed cancel does not either: the run's own error is the one to report.
    await sendCancel();
    await Promise.allSettled(travelling);
    throw err;
  }
}
