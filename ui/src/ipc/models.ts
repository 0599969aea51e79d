// The speech model commands: the catalogue with what is on disk, downloads and their cancel,
// and removal.

import { Channel, invoke } from "./transport";

export interface ModelStatus {
  id: string;
  label: string;
  blurb: string;
  filename: string;
  sizeBytes: number;
  sha256: string;
  englishOnly: boolean;
  downloaded: boolean;
  partialBytes: number;
  // The file there failed to load in this run.
  damaged: boolean;
}

export type ModelDownloadEvent = { kind: "progress"; received: number; total: number } | { kind: "done" };

export function list_models(): Promise<ModelStatus[]> {
  return invoke("list_models");
}

// Where the model files live.
export function models_folder(): Promise<string> {
  return invoke("models_folder");
}

export function models_disk_usage(): Promise<number> {
  return invoke("models_disk_usage");
}

// `runId` names the download for cancel_model_download.
export function download_model(
  id: string,
  onMessage: (message: ModelDownloadEvent) => void,
  runId?: string,
): Promise<null> {
  return invoke("download_model", { id, ...(runId ? { runId } : {}), onEvent: new Channel(onMessage) });
}

// Without a run, every download of the model stops.
export function cancel_model_download(id: string, runId?: string): Promise<null> {
  return invoke("cancel_model_download", { id, ...(runId ? { runId } : {}) });
}

export function delete_model(id: string): Promise<null> {
  return invoke("delete_model", { id });
}
