// The shell's update client: a check yields the update it found (or null); the update's
// download-and-install streams its events on a channel and resolves once installed, unless
// cancelled first.

import { Channel, invoke } from "./transport";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

export class Update {
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  private readonly rid: number;

  constructor(meta: UpdateMetadata) {
    this.rid = meta.rid;
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    this.date = meta.date;
    this.body = meta.body;
  }

  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    return invoke("shell:updater.download_and_install", { rid: this.rid, onEvent: channel });
  }

  // Stops the running download: it then fails as "Cancelled" and nothing is installed.
  cancel(): Promise<void> {
    return invoke("shell:updater.cancel", { rid: this.rid });
  }
}

export async function check(): Promise<Update | null> {
  const meta = await invoke<UpdateMetadata | null>("shell:updater.check");
  return meta ? new Update(meta) : null;
}
