// The speech models: the listing, the disk use, downloads with live progress, cancel and
// remove. The app creates one store for the run.

import { new_run_id } from "../ipc";
import { error_text, is_cancelled } from "../ipc/errors";
import {
  cancel_model_download,
  delete_model,
  download_model,
  list_models,
  models_disk_usage,
  models_folder,
  type ModelDownloadEvent,
  type ModelStatus,
} from "../ipc/models";
import { StateHolder } from "./state";

export interface DownloadProgress {
  received: number;
  total: number;
}

// Decimal units; whole-number arithmetic so halves always round up.
export function format_bytes(n: number): string {
  if (n >= 1_000_000_000) return `${(Math.floor((n + 50_000_000) / 100_000_000) / 10).toFixed(1)} GB`;
  if (n >= 1_000_000) return `${Math.floor((n + 500_000) / 1_000_000)} MB`;
  if (n >= 1_000) return `${Math.floor((n + 500) / 1_000)} KB`;
  return `${n} B`;
}

export interface ModelsState {
  models: ModelStatus[];
  downloads: Record<string, DownloadProgress>;
  diskUsage: number;
  error: string | null;
  // Where the model files live, once the back end has said.
  folder: string | null;
  // Derived from models: the downloaded ones in catalogue order, and whether there is one.
  downloaded: ModelStatus[];
  ready: boolean;
}

export class ModelsStore extends StateHolder<ModelsState> {
  // The run of each model's download in progress.
  private runs = new Map<string, string>();

  constructor() {
    super({ models: [], downloads: {}, diskUsage: 0, error: null, folder: null, downloaded: [], ready: false });
    void this.refresh();
    models_folder().then(
      (folder) => this.setState({ folder }),
      () => {},
    );
  }

  get models() {
    return this.getState().models;
  }
  get downloaded() {
    return this.getState().downloaded;
  }
  get downloads() {
    return this.getState().downloads;
  }
  get diskUsage() {
    return this.getState().diskUsage;
  }
  get error() {
    return this.getState().error;
  }
  get ready() {
    return this.getState().ready;
  }

  async refresh(): Promise<void> {
    try {
      const [models, diskUsage] = await Promise.all([list_models(), models_disk_usage()]);
      const downloaded = models.filter((m) => m.downloaded);
      this.setState({ models, diskUsage, downloaded, ready: downloaded.length > 0 });
    } catch (e) {
      this.setState({ error: error_text(e) });
    }
  }

  private setProgress(id: string, progress: DownloadProgress | null): void {
    const downloads = { ...this.getState().downloads };
    if (progress) downloads[id] = progress;
    else delete downloads[id];
    this.setState({ downloads });
  }

  async download(id: string): Promise<void> {
    this.setState({ error: null });
    this.setProgress(id, { received: 0, total: 0 });
    // A message that arrives after the call has ended must not bring the bar back.
    let live = true;
    try {
      const onMessage = (m: ModelDownloadEvent) => {
        if (live && m.kind === "progress") this.setProgress(id, { received: m.received, total: m.total });
      };
      const runId = new_run_id();
      this.runs.set(id, runId);
      await download_model(id, onMessage, runId);
    } catch (e) {
      if (!is_cancelled(e)) this.setState({ error: error_text(e) });
    }
    this.runs.delete(id);
    live = false;
    this.setProgress(id, null);
    await this.refresh();
  }

  async cancel(id: string): Promise<void> {
    try {
      await cancel_model_download(id, this.runs.get(id));
    } catch {
      // The download ends on its own road either way.
    }
  }

  async remove(id: string): Promise<void> {
    try {
      await delete_model(id);
    } catch (e) {
      this.setState({ error: error_text(e) });
    }
    await this.refresh();
  }
}
