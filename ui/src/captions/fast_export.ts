// The fast export: the captions go to ffmpeg as one ASS script, which it burns into the video.

import { export_fast, request_export_plan } from "../ipc/export";
import { LIBASS_FAMILIES, build_ass } from "./ass";
import type { VideoExportRequest } from "./export_request";

export type FastExportRequest = Omit<VideoExportRequest, "signal" | "onProgress"> & {
  onProgress?: (fraction: number, speed: string | null) => void;
};

export async function run_fast_export(req: FastExportRequest): Promise<string> {
  const plan = await request_export_plan(req);
  const ass = build_ass(req.phrases, req.style, { width: req.width, height: req.height, families: LIBASS_FAMILIES });
  // Said as the export goes, as the exact export does.
  req.onProgress?.(0, null);
  return export_fast(
    {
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
    (fraction, speed) => req.onProgress?.(fraction, speed),
  );
}
