// What both video exports take.

import type { MediaInfo } from "../ipc/media";
import { export_size } from "./render";
import type { CaptionStyle } from "./style";
import type { CaptionPhrase } from "./timing";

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

// One video's export: its phrases in its style over the source, at the export size for the
// source's own, with the audio copied when MP4 can hold it as it is.
export function video_export_request(
  sourcePath: string,
  info: MediaInfo,
  outputPath: string,
  phrases: CaptionPhrase[],
  style: CaptionStyle,
): VideoExportRequest {
  const size = export_size(info.width, info.height);
  return {
    sourcePath,
    outputPath,
    phrases,
    style,
    durationSec: info.durationSec,
    width: size.width,
    height: size.height,
    copyAudio: info.audioMp4Compatible,
  };
}
