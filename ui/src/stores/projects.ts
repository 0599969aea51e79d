// Projects and the recent list: the store that the app creates once (it owns the two
// project dialogs and stamps every save).

import { open_dialog, save_dialog, type DialogFilter } from "../ipc";
import {
  clear_recents,
  list_recents,
  load_project,
  push_recent,
  save_project,
  suggested_project_path,
  type Project,
  type RecentItem,
  type SetAsideFile,
} from "../ipc/projects";
import { complete_style, type CaptionStyle } from "../captions/style";
import type { Word } from "../captions/timing";
import { untold_set_aside } from "./set_aside";
import { StateHolder } from "./state";
import { PROJECT_EXTENSION, with_project_extension } from "./project_path";
export const PROJECT_FORMAT_VERSION = 1;
export const PROJECT_FILTERS: DialogFilter[] = [{ name: "Quillet project", extensions: [PROJECT_EXTENSION] }];

// What an editor opened from a project starts with instead of a transcription.
export interface RestoredSession {
  words: Word[];
  style: CaptionStyle;
  language: string | null;
  // The file it was opened from: saving writes there again.
  projectPath?: string | null;
  // When the work was first saved, kept by every later save.
  createdAt?: string | null;
}

// A loaded project and the file it came from.
export interface OpenedProject extends Project {
  path: string;
}

// ISO-8601 in UTC with milliseconds and "Z" (24 characters).
export function time_stamp(): string {
  return new Date().toISOString();
}

export interface SaveRequest {
  // Where the work was saved before; without it the save dialog asks.
  path?: string | null;
  videoPath: string;
  words: Word[];
  style: CaptionStyle;
  modelId: string;
  language: string | null;
  // When the work was first saved; a save without it is the first.
  createdAt?: string | null;
}

export interface ProjectsState {
  recents: RecentItem[];
  // The recent list or window state files that could not be read and were kept aside,
  // until the user has seen the note.
  setAside: SetAsideFile[];
}

// The files the home screen speaks for.
const HOME_FILES = ["recents.json", "window-state.json"];

export class ProjectsStore extends StateHolder<ProjectsState> {
  constructor() {
    super({ recents: [], setAside: [] });
    void this.refreshRecents();
  }

  get recents(): RecentItem[] {
    return this.getState().recents;
  }

  async refreshRecents(): Promise<void> {
    let recents: RecentItem[];
    try {
      recents = await list_recents();
    } catch {
      recents = [];
    }
    this.setState({ recents });
    const fresh = await untold_set_aside(HOME_FILES);
    if (fresh.length > 0) this.setState({ setAside: [...this.getState().setAside, ...fresh] });
  }

  get setAside(): SetAsideFile[] {
    return this.getState().setAside;
  }

  dismissSetAside(): void {
    this.setState({ setAside: [] });
  }

  async remember(path: string, isProject: boolean): Promise<void> {
    try {
      await push_recent(path, isProject, time_stamp());
    } catch {
      // A recent list that cannot be written must not fail what the user did.
    }
    await this.refreshRecents();
  }

  // The path saved to, or null when the user cancelled the dialog.
  async saveAs(request: SaveRequest): Promise<string | null> {
    let target = request.path ?? null;
    if (!target) {
      const proposed = await suggested_project_path(request.videoPath);
      const chosen = await save_dialog({ defaultPath: proposed, filters: PROJECT_FILTERS });
      if (!chosen) return null;
      target = with_project_extension(chosen);
    }
    const now = time_stamp();
    await save_project(target, {
      version: PROJECT_FORMAT_VERSION,
      videoPath: request.videoPath,
      words: request.words,
      style: request.style,
      modelId: request.modelId,
      language: request.language,
      createdAt: request.createdAt ?? now,
      updatedAt: now,
    });
    await this.remember(target, true);
    return target;
  }

  // The loaded project, or null when the user cancelled the dialog.
  async openProject(path?: string | null): Promise<OpenedProject | null> {
    let target = path ?? null;
    if (!target) {
      const picked = await open_dialog({ multiple: false, directory: false, filters: PROJECT_FILTERS });
      if (typeof picked !== "string") return null;
      target = picked;
    }
    const project = await load_project(target);
    await this.remember(target, true);
    // The back end stores the style unread; an older or hand-edited one is completed here.
    return { ...project, style: complete_style(project.style), path: target };
  }

  async clearRecents(): Promise<void> {
    try {
      await clear_recents();
    } catch {
      // The list shows what the back end answers next, whatever happened here.
    }
    await this.refreshRecents();
  }
}
