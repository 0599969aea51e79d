// The fast export: the captions go to ffmpeg as one ASS script, which it burns into the video.

import { Channel, invoke } from "../ipc";
import { LIBASS_FAMILIES, build_ass } from "./ass";
import { type VideoExportRequest, request_export_plan } from "./export_request";

export type FastExportRequest = Omit<VideoExportRequest, "signal" | "onProgress"> & {
  onProgress?: (fraction: number, speed: string | null) => void;
};

interface ExportEvent {
  kind: string;
  // null when the back end's fraction was not a finite number
  progress?: number | null;
  speed?: string | null;
}

export async function run_fast_export(req: FastExportRequest): Promise<string> {
  const plan = await request_export_plan(req);
  const ass = build_ass(req.phrases, req.style, { width: req.width, height: req.height, families: LIBASS_FAMILIES });
  const onEvent = new Channel<ExportEvent>((m) => {
    if (m.kind === "progress") req.onProgress?.(m.progress as number, m.speed ?? null);
  });
  return invoke<string>("export_fast", {
    request: {
      sourcePath: req.sourcePath,
      outputPath: req.outputPath,
      ass,
      width: req.width,
      height: req.height,
      durationSec: req.durationSec,
      copyAudio: req.copyAudio,
      bitrate: plan.bitrate,
      showVignette: req.style.showVignette,
      showProgressBar: req.style.showProgressBar,
      accentColor: req.style.accentColor,
    },
    onEvent,
  });
}
