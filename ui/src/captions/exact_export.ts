// The exact export: every caption frame is drawn here and pushed to the back end, which lays
// it over the video. One push is in flight at a time, so the encoder paces the drawing, and
// the next frame is drawn while it travels.
// The first frame goes whole and the back end keeps it; every later frame sends only the
// band of rows that can differ from it (the bar and the captions, of this frame and of the
// first), since the rest, transparent or the vignette, is the same in every frame.

import { invoke, invokeRaw } from "../ipc";
import { type VideoExportRequest, request_export_plan } from "./export_request";
import { type CaptionContext, type RowSpan, draw_captions, draw_overlay } from "./render";

export class ExportCancelled extends Error {
  constructor() {
    super("Export cancelled");
    this.name = "ExportCancelled";
  }
}

interface ExportStarted {
  jobId: string;
  totalFrames: number;
}

interface FramePushResult {
  framesWritten: number;
  accepting: boolean;
}

type ReadBackContext = CaptionContext & {
  clearRect(x: number, y: number, w: number, h: number): void;
  getImageData(x: number, y: number, w: number, h: number): { data: Uint8ClampedArray };
};

// An offscreen canvas, or a canvas element never added to the page where a web view lacks one.
function export_canvas(width: number, height: number): ReadBackContext {
  let canvas: OffscreenCanvas | HTMLCanvasElement | null = null;
  if (typeof OffscreenCanvas !== "undefined") {
    canvas = new OffscreenCanvas(width, height);
  } else if (typeof document !== "undefined") {
    canvas = Object.assign(document.createElement("canvas"), { width, height });
  }
  const ctx = canvas?.getContext("2d", { willReadFrequently: true });
  if (!ctx) throw new Error("Could not create the export canvas");
  return ctx as unknown as ReadBackContext;
}

function joined(a: RowSpan | null, b: RowSpan | null): RowSpan | null {
  if (!a || !b) return a ?? b;
  return { top: Math.min(a.top, b.top), bottom: Math.max(a.bottom, b.bottom) };
}

function read_rows(ctx: ReadBackContext, width: number, top: number, rows: number): Uint8Array {
  if (rows === 0) return new Uint8Array(0);
  const pixels = ctx.getImageData(0, top, width, rows).data;
  return new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.byteLength);
}

export interface ExactExportOptions {
  // Sends every frame whole: the road the bands are compared against.
  wholeFrames?: boolean;
}

export async function run_exact_export(req: VideoExportRequest, options: ExactExportOptions = {}): Promise<string> {
  const { width, height, style, phrases } = req;
  const plan = await request_export_plan(req);
  const ctx = export_canvas(width, height);
  const started = await invoke<ExportStarted>("export_start", {
    request: {
      sourcePath: req.sourcePath,
      outputPath: req.outputPath,
      width,
      height,
      totalFrames: plan.totalFrames,
      copyAudio: req.copyAudio,
      bitrate: plan.bitrate,
    },
  });
  const { jobId } = started;
  const total = started.totalFrames;
  let inFlight: Promise<FramePushResult> | null = null;
  let answered = 0;
  // Waits for the push in flight; false once the encoder takes no more frames.
  const settle = async (): Promise<boolean> => {
    if (!inFlight) return true;
    const reply = await inFlight;
    inFlight = null;
    req.onProgress?.(++answered / total, "rendering");
    return reply.accepting;
  };
  try {
    // The rows of the first frame that later frames may not share with it.
    let kept: RowSpan | null = null;
    for (let i = 0; i < total; i++) {
      if (req.signal?.aborted) throw new ExportCancelled();
      const t = (i / plan.fps) * 1000;
      ctx.clearRect(0, 0, width, height);
      const bar = draw_overlay(ctx, style, total > 1 ? i / (total - 1) : 0, width, height);
      const changing = joined(bar, draw_captions(ctx, phrases, style, t, width, height));
      let frame: Uint8Array;
      const headers: Record<string, string> = { "x-job-id": jobId };
      if (i === 0 || options.wholeFrames) {
        frame = read_rows(ctx, width, 0, height);
        kept = changing;
      } else {
        const band = joined(changing, kept) ?? { top: 0, bottom: 0 };
        frame = read_rows(ctx, width, band.top, band.bottom - band.top);
        headers["x-band-top"] = String(band.top);
        headers["x-band-rows"] = String(band.bottom - band.top);
      }
      // Pushes go one after another, so the back end takes the frames in order.
      if (!(await settle())) break;
      // An abort raised while that push travelled sends no more frames.
      if (req.signal?.aborted) throw new ExportCancelled();
      inFlight = invokeRaw<FramePushResult>("export_push_frame", frame, headers);
    }
    await settle();
    req.onProgress?.(1, "finishing");
    return await invoke<string>("export_finish", { jobId });
  } catch (err) {
    // A push still travelling ends before the cancel; its own outcome no longer matters.
    await inFlight?.catch(() => {});
    try {
      await invoke("export_cancel", { jobId });
    } catch {
      // The run already failed; its own error is the one to report.
    }
    throw err;
  }
}
