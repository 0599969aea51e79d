// What the back end reports about a video, and the start-up questions about its tools.

import { invoke } from "./transport";

export interface MediaInfo {
  width: number;
  height: number;
  durationSec: number;
  // null when the stream's frame rate is not a finite number
  fps: number | null;
  hasAudio: boolean;
  videoCodec: string | null;
  videoCodecTag: string | null;
  audioCodec: string | null;
  audioMp4Compatible: boolean;
  formatName: string;
  webviewPlayable: boolean;
}

export function probe_media(path: string): Promise<MediaInfo> {
  return invoke<MediaInfo>("probe_media", { path });
}

// Whether both media tools were found beside the executable.
export function sidecars_available(): Promise<boolean> {
  return invoke<boolean>("sidecars_available");
}

export function default_model_id(): Promise<string> {
  return invoke<string>("default_model_id");
}
