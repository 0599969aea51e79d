// The video export commands: the plan and default path both exports start from, the fast
// export's one call, and the exact export's start, numbered frame pushes, finish and cancel.

import { Channel, invoke, invoke_raw } from "./transport";

export interface ExportPlan {
  totalFrames: number;
  fps: number;
  bitrate: number;
  // How many frame pushes may travel at once.
  pushesInFlight: number;
  // How many frames one push may carry after the first frame; one where not said.
  framesPerPush?: number;
}

export function request_export_plan(req: { durationSec: number; width: number; height: number }): Promise<ExportPlan> {
  return invoke<ExportPlan>("export_plan", { durationSec: req.durationSec, width: req.width, height: req.height });
}

// Where an export goes by default: beside the source, named "<stem>-captioned.mp4".
export function suggested_export_path(sourcePath: string): Promise<string> {
  return invoke<string>("suggested_export_path", { sourcePath });
}

export interface FastExportJob {
  sourcePath: string;
  outputPath: string;
  ass: string;
  width: number;
  height: number;
  durationSec: number;
  copyAudio: boolean;
  bitrate: number;
  showVignette: boolean;
  showProgressBar: boolean;
  accentColor: string;
}

interface FastExportEvent {
  kind: string;
  // null when the back end's fraction was not a finite number
  progress?: number | null;
  speed?: string | null;
}

// Resolves to the written file's path.
export function export_fast(
  request: FastExportJob,
  onProgress: (fraction: number, speed: string | null) => void,
): Promise<string> {
  const onEvent = new Channel<FastExportEvent>((m) => {
    if (m.kind === "progress") onProgress(m.progress as number, m.speed ?? null);
  });
  return invoke<string>("export_fast", { request, onEvent });
}

export interface ExactExportJob {
  sourcePath: string;
  outputPath: string;
  width: number;
  height: number;
  totalFrames: number;
  copyAudio: boolean;
  bitrate: number;
}

export interface ExportStarted {
  jobId: string;
  totalFrames: number;
}

export interface FramePushResult {
  framesWritten: number;
  accepting: boolean;
}

// `runId` names the start for export_cancel until the job's id is known.
export function export_start(request: ExactExportJob, runId: string): Promise<ExportStarted> {
  return invoke<ExportStarted>("export_start", { request, runId });
}

// `headers` say which rows the frame holds when it is not whole.
export function export_push_frame(
  jobId: string,
  frame: number,
  pixels: Uint8Array,
  headers: Record<string, string>,
): Promise<FramePushResult> {
  return invoke_raw<FramePushResult>("export_push_frame", pixels, {
    "x-job-id": jobId,
    "x-frame": String(frame),
    ...headers,
  });
}

// Resolves to the written file's path.
export function export_finish(jobId: string): Promise<string> {
  return invoke<string>("export_finish", { jobId });
}

// Names the job, or the run of a start that has not answered yet.
export function export_cancel(jobId: string): Promise<void> {
  return invoke<void>("export_cancel", { jobId });
}
