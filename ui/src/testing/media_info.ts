// The media description of a playable H.264/AAC clip, changed where a test says.

import type { MediaInfo } from "../ipc/media";

export function media_info(changes: Partial<MediaInfo> = {}): MediaInfo {
  return {
    width: 1920,
    height: 1080,
    durationSec: 90.5,
    fps: 30,
    hasAudio: true,
    videoCodec: "h264",
    videoCodecTag: "avc1",
    audioCodec: "aac",
    audioMp4Compatible: true,
    formatName: "mov,mp4,m4a,3gp,3g2,mj2",
    webviewPlayable: true,
    ...changes,
  };
}
