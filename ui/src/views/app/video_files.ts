// The video files Quillet opens: their extensions, and the open dialog that offers them.

import { open_dialog } from "../../ipc";

export const VIDEO_EXTENSIONS: readonly string[] = [
  "mp4",
  "mov",
  "m4v",
  "webm",
  "mkv",
  "avi",
  "mpg",
  "mpeg",
  "wmv",
  "flv",
];

// The extension is the text after the last dot, compared in lower case.
export function is_video_path(path: string): boolean {
  const dot = path.lastIndexOf(".");
  return dot >= 0 && VIDEO_EXTENSIONS.includes(path.slice(dot + 1).toLowerCase());
}

// The videos picked in the open dialog; none when it was closed or failed.
export async function pick_videos(multiple: boolean): Promise<string[]> {
  const picked = await open_dialog({
    multiple,
    directory: false,
    filters: [{ name: "Video", extensions: [...VIDEO_EXTENSIONS] }],
  }).catch(() => null);
  if (!picked) return [];
  return Array.isArray(picked) ? picked : [picked];
}
