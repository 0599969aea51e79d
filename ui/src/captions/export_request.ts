// What both video exports take, and how their failures read.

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

const DISK_FULL = /No space left on device|Disk quota exceeded/i;
const NOT_WRITABLE = /Read-only file system|Permission denied|Operation not permitted/i;

// A failed export as the user reads it: a full disk or a folder that cannot be written says
// so first, with the system's reason after it; any other failure keeps its own text (an
// interface failure reads "Error: …").
export function export_failure_text(err: unknown): string {
  const text = String(err);
  const full = DISK_FULL.exec(text);
  if (full) return `There is not enough space on the disk for the export. (${full[0]})`;
  const refused = NOT_WRITABLE.exec(text);
  if (refused) return `The export could not be written to that folder. (${refused[0]})`;
  return text;
}
