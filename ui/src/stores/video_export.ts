// One video's export, as the editor and the batch queue both run it: the request built from
// the source's own size and audio, the fast or the exact road, and its progress. An abort
// reaches the exact export at once and it fails as cancelled once the back end has removed
// its partial file; the fast export runs to its end.

import type { ExportMode } from "../captions/ass";
import { run_exact_export } from "../captions/exact_export";
import { video_export_request, type ExportStage } from "../captions/export_request";
import { run_fast_export } from "../captions/fast_export";
import type { CaptionStyle } from "../captions/style";
import type { CaptionPhrase } from "../captions/timing";
import type { MediaInfo } from "../ipc/media";

// Only the fast export reports its encoder's speed.
export interface ExportProgress {
  stage: ExportStage;
  progress: number;
  speed?: string | null;
}

export interface VideoExport {
  sourcePath: string;
  info: MediaInfo;
  outputPath: string;
  phrases: CaptionPhrase[];
  style: CaptionStyle;
  mode: ExportMode;
  signal: AbortSignal;
  onProgress: (progress: ExportProgress) => void;
}

// Resolves to the written file's path.
export function run_video_export(run: VideoExport): Promise<string> {
  const request = video_export_request(run.sourcePath, run.info, run.outputPath, run.phrases, run.style);
  if (run.mode === "fast") {
    return run_fast_export({
      ...request,
      onProgress: (progress, speed) => run.onProgress({ stage: "rendering", progress, speed }),
    });
  }
  return run_exact_export({
    ...request,
    signal: run.signal,
    onProgress: (progress, stage) => run.onProgress({ stage, progress }),
  });
}
