// The project file's extension, and the rule that gives a chosen save name that extension.

import { file_name } from "./file_names";

export const PROJECT_EXTENSION = "qlproj";

// The chosen path with ".qlproj" added when its file name has no extension or another one,
// so that a name typed as "talk.mp4" names a new project, never the video.
export function with_project_extension(path: string): string {
  const name = file_name(path);
  const dot = name.lastIndexOf(".");
  if (dot > 0 && name.slice(dot + 1).toLowerCase() === PROJECT_EXTENSION) return path;
  return path.endsWith(".") && dot > 0 ? path + PROJECT_EXTENSION : `${path}.${PROJECT_EXTENSION}`;
}
