// The texts the editor shows for a video's file and length.

export function file_name(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

// The file name without its last extension: /v/talk.final.mov is talk.final.
export function base_name(path: string): string {
  return file_name(path).replace(/\.[^.]+$/, "");
}

// Whole seconds as minutes and two-digit seconds, with no hours: 3725 is 62:05.
export function format_duration(seconds: number): string {
  const s = Math.round(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
