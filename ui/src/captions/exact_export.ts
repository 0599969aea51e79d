// The exact export: every caption frame is drawn here and pushed to the back end, which lays
// it over the video. One frame is in flight at a time, so the encoder paces the drawing.

import { invoke, invoke_raw } from "../ipc";
import { type VideoExportRequest, request_export_plan } from "./export_request";
import { type CaptionContext, draw_captions, draw_overlay } from "./render";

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

export async function run_exact_export(req: VideoExportRequest): Promise<string> {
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
  try {
    for (let i = 0; i < total; i++) {
      if (req.signal?.aborted) throw new ExportCancelled();
      const t = (i / plan.fps) * 1000;
      ctx.clearRect(0, 0, width, height);
      draw_overlay(ctx, style, total > 1 ? i / (total - 1) : 0, width, height);
      draw_captions(ctx, phrases, style, t, width, height);
      const pixels = ctx.getImageData(0, 0, width, height).data;
      const frame = new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.byteLength);
      const reply = await invoke_raw<FramePushResult>("export_push_frame", frame, { "x-job-id": jobId });
      req.onProgress?.((i + 1) / total, "rendering");
      if (!reply.accepting) break;
    }
    req.onProgress?.(1, "finishing");
    return await invoke<string>("export_finish", { jobId });
  } catch (err) {
    try {
      await invoke("export_cancel", { jobId });
    } catch {
      // The run already failed; its own error is the one to report.
    }
    throw err;
  }
}
