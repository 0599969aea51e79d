// The project file and recent list commands: saving and loading a project, the name a new
// project is offered, and the list of recently opened files.

import type { CaptionStyle } from "../captions/style";
import type { Word } from "../captions/timing";
import { project_pieces, send_project_pieces } from "./project_pieces";
import { invoke } from "./transport";

export interface Project {
  version: number;
  videoPath: string;
  words: Word[];
  style: CaptionStyle;
  modelId: string;
  language: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface RecentItem {
  path: string;
  name: string;
  isProject: boolean;
  openedAt: string;
  exists: boolean;
}

// One of the application's own files that could not be read, and where it was kept.
export interface SetAsideFile {
  file: string;
  keptAs: string;
}

export function save_project(path: string, project: Project): Promise<null> {
  return send_project_pieces(project_pieces(path, project));
}

export function load_project(path: string): Promise<Project> {
  return invoke("load_project", { path });
}

export function suggested_project_path(videoPath: string): Promise<string> {
  return invoke("suggested_project_path", { videoPath });
}

export function list_recents(): Promise<RecentItem[]> {
  return invoke("list_recents");
}

export function push_recent(path: string, isProject: boolean, now: string): Promise<null> {
  return invoke("push_recent", { path, isProject, now });
}

export function clear_recents(): Promise<null> {
  return invoke("clear_recents");
}

export function set_aside_files(): Promise<SetAsideFile[]> {
  return invoke("set_aside_files");
}
