// The update checker: one silent check shortly after start, interactive checks from the
// menu, the download and install the user agreed to, and the restart into the new version.

import { relaunch } from "../ipc";
import { error_text } from "../ipc/errors";
import { check, type DownloadEvent } from "../ipc/updater";
import { StateHolder } from "./state";

export const SILENT_UPDATE_DELAY_MS = 5000;

export type UpdatePhase =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "uptodate" }
  | { kind: "available"; version: string; notes: string | null; date: string | null }
  | { kind: "downloading"; version: string; received: number; total: number }
  | { kind: "ready"; version: string }
  | { kind: "error"; message: string };

// What the update client's check hands back when it finds an update.
export interface UpdateHandle {
  version: string;
  body?: string | null;
  date?: string | null;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
  cancel(): Promise<void>;
}

export interface UpdateClient {
  check(): Promise<UpdateHandle | null>;
  relaunch(): Promise<void>;
}

const shellClient: UpdateClient = { check, relaunch };

function available(update: UpdateHandle): UpdatePhase {
  return { kind: "available", version: update.version, notes: update.body ?? null, date: update.date ?? null };
}

export interface UpdateState {
  phase: UpdatePhase;
  dismissed: boolean;
  visible: boolean;
}

export class UpdateChecker extends StateHolder<UpdateState> {
  private pending: UpdateHandle | null = null;
  // The update whose download runs.
  private downloading: UpdateHandle | null = null;
  // Outside the view state: changing it does not redraw.
  private busy = false;

  constructor(private readonly client: UpdateClient = shellClient) {
    super({ phase: { kind: "idle" }, dismissed: false, visible: false });
  }

  // Starts the silent check's timer; the returned function cancels it (the root view's
  // teardown).
  start(): () => void {
    const timer = setTimeout(() => void this.check(false), SILENT_UPDATE_DELAY_MS);
    return () => clearTimeout(timer);
  }

  readonly checkNow = (): Promise<void> => this.check(true);

  readonly install = async (): Promise<void> => {
    const update = this.pending;
    if (!update) return;
    const version = update.version;
    let received = 0;
    let total = 0;
    this.show({ kind: "downloading", version, received, total });
    this.downloading = update;
    try {
      await update.downloadAndInstall((event) => {
        if (event.event === "Started") {
          total = event.data.contentLength ?? 0;
        } else if (event.event === "Progress") {
          received += event.data.chunkLength;
          this.show({ kind: "downloading", version, received, total });
        } else if (event.event === "Finished") {
          this.show({ kind: "ready", version });
        }
      });
      this.show({ kind: "ready", version });
    } catch (e) {
      const message = error_text(e);
      // Cancelled by the user: the same update is offered again.
      if (message.includes("Cancelled")) this.show(available(update));
      else this.show({ kind: "error", message });
    } finally {
      this.downloading = null;
    }
  };

  // Stops the download; install() then offers the update again.
  readonly cancel = async (): Promise<void> => {
    await this.downloading?.cancel().catch(() => {});
  };

  readonly restart = async (): Promise<void> => {
    try {
      await this.client.relaunch();
    } catch (e) {
      this.show({ kind: "error", message: error_text(e) });
    }
  };

  readonly dismiss = (): void => this.update({ dismissed: true });

  private async check(interactive: boolean): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    if (interactive) this.update({ dismissed: false, phase: { kind: "checking" } });
    try {
      const update = await this.client.check();
      if (!update) {
        this.pending = null;
        this.show(interactive ? { kind: "uptodate" } : { kind: "idle" });
      } else {
        this.pending = update;
        this.update({ dismissed: false, phase: available(update) });
      }
    } catch (e) {
      this.show(interactive ? { kind: "error", message: error_text(e) } : { kind: "idle" });
    } finally {
      this.busy = false;
    }
  }

  private show(phase: UpdatePhase): void {
    this.update({ phase });
  }

  private update(patch: Partial<Omit<UpdateState, "visible">>): void {
    const { phase, dismissed } = { ...this.getState(), ...patch };
    this.setState({ phase, dismissed, visible: phase.kind !== "idle" && (!dismissed || phase.kind === "downloading") });
  }
}
