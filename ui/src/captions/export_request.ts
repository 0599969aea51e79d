// What both video exports take, and the plan they ask the back end for first.

import { invoke } from "../ipc";
import type { CaptionStyle } from "./style";
import type { CaptionPhrase } from "./timing";

export interface ExportPlan {
  totalFrames: number;
  fps: number;
  bitrate: number;
}

export type ExportStage = "rendering" | "finishing";

export interface VideoExportRequest {
  sourcePath: string;
  outputPath: string;
  phrases: CaptionPhrase[];
  style: CaptionStyle;
  durationSec: number;
  width: number;
  height: number;
  copyAudio: boolean;
  signal?: AbortSignal;
  onProgress?: (fraction: number, stage: ExportStage) => void;
}

export function request_export_plan(req: { durationSec: number; width: number; height: number }): Promise<ExportPlan> {
  return invoke<ExportPlan>("export_plan", { durationSec: req.durationSec, width: req.width, height: req.height });
}

// Where an export goes by default: beside the source, named "<stem>-captioned.mp4".
export function suggested_export_path(sourcePath: string): Promise<string> {
  return invoke<string>("suggested_export_path", { sourcePath });
}
