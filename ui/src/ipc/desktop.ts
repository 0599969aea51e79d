// The native shell's own operations that the interface uses: dialogs, text files, opening and
// revealing, restart, the key-value store, events and the window.

import { invoke, listen, type Unlisten } from "./transport";

function op<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`shell:${name}`, args);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

// The chosen path (or paths when multiple), or null when cancelled.
export function open_dialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return op("dialog.open", { ...options });
}

export function save_dialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return op("dialog.save", { ...options });
}

export function message_dialog(
  message: string,
  options: { title?: string; kind?: "info" | "warning" | "error" } = {},
): Promise<void> {
  return op("dialog.message", { message, ...options });
}

export function read_text_file(path: string): Promise<string> {
  return op("fs.read_text_file", { path });
}

export function write_text_file(path: string, contents: string): Promise<void> {
  return op("fs.write_text_file", { path, contents });
}

export function open_url(url: string): Promise<void> {
  return op("opener.open_url", { url });
}

export function reveal_item_in_dir(path: string): Promise<void> {
  return op("opener.reveal_item_in_dir", { path });
}

export function relaunch(): Promise<void> {
  return op("process.restart");
}

export function emit(event: string, payload: unknown = null): Promise<void> {
  return op("event.emit", { event, payload });
}

export function start_dragging(): Promise<void> {
  return op("window.start_dragging");
}

export function toggle_maximize(): Promise<void> {
  return op("window.toggle_maximize");
}

// A key-value store file in the data folder, saved on every change.
export class Store {
  private constructor(readonly path: string) {}

  static async load(path: string): Promise<Store> {
    await op("store.load", { path });
    return new Store(path);
  }
  get<T>(key: string): Promise<T | null> {
    return op("store.get", { path: this.path, key });
  }
  set(key: string, value: unknown): Promise<void> {
    return op("store.set", { path: this.path, key, value });
  }
  delete(key: string): Promise<boolean> {
    return op("store.delete", { path: this.path, key });
  }
  entries<T>(): Promise<[string, T][]> {
    return op("store.entries", { path: this.path });
  }
  save(): Promise<void> {
    return op("store.save", { path: this.path });
  }
}

export interface DragDropEvent {
  type: "enter" | "over" | "leave" | "drop";
  paths: string[];
  position?: { x: number; y: number };
}

// Files dragged over and dropped on the window, with their paths.
export async function on_drag_drop_event(handler: (event: DragDropEvent) => void): Promise<Unlisten> {
  const kinds = ["enter", "over", "leave", "drop"] as const;
  const offs = await Promise.all(
    kinds.map((type) =>
      listen<{ paths?: string[]; position?: { x: number; y: number } } | null>(`drag://${type}`, (p) =>
        handler({ type, paths: p?.paths ?? [], position: p?.position }),
      ),
    ),
  );
  return () => offs.forEach((off) => off());
}
