// A path's file name, and the name without its extension that saved files are named after.

export function file_name(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

// The file name without its last extension: /v/talk.final.mov is talk.final.
export function base_name(path: string): string {
  return file_name(path).replace(/\.[^.]+$/, "");
}
