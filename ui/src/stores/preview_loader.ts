// A playable preview for the open video: asks the back end for the file the web view can
// play (the source itself or a proxy) and yields its local-file address.

import { cancel_run, convert_file_src, new_run_id } from "../ipc";
import { prepare_preview } from "../ipc/preview";
import { StateHolder } from "./state";

export type PreviewState =
  | { status: "idle" }
  | { status: "preparing"; progress: number | null; transcoding: boolean }
  | { status: "ready"; src: string; isProxy: boolean; transcoded: boolean }
  | { status: "error"; message: string };

// One call for one path, under its own run id; "waiting" until the call before it has answered.
interface PreviewCall {
  path: string;
  runId: string;
  stage: "waiting" | "sent" | "answered";
}

// The state sits in a one-member record because the holder's snapshot must be an object
// that is replaced whole on every change.
export class PreviewLoader extends StateHolder<{ preview: PreviewState }> {
  // The current call; one that is no longer current drops its results.
  private call: PreviewCall | null = null;
  private currentPath: string | null = null;
  // The call sent last, until it has answered: the next waits for it, so that a conversion
  // left behind has ended before another starts.
  private inFlight: Promise<void> | null = null;

  constructor() {
    super({ preview: { status: "idle" } });
  }

  // Follows the open video's path; the same path again starts nothing new. A preparation
  // for the path before is cancelled.
  follow(path: string | null | undefined): void {
    const next = path || null;
    if (this.call && next === this.currentPath) return;
    this.stop();
    this.currentPath = next;
    if (!next) {
      this.setState({ preview: { status: "idle" } });
      return;
    }
    const call: PreviewCall = { path: next, runId: new_run_id(), stage: "waiting" };
    this.call = call;
    this.setState({ preview: { status: "preparing", progress: 0, transcoding: false } });
    const mine = this.inFlight ? this.inFlight.then(() => this.send(call)) : this.send(call);
    this.inFlight = mine;
    void mine.then(() => {
      if (this.inFlight === mine) this.inFlight = null;
    });
  }

  // The editor has gone: the running preparation is cancelled and its late results dropped.
  dispose(): void {
    this.stop();
    this.currentPath = null;
  }

  private stop(): void {
    const call = this.call;
    this.call = null;
    if (call?.stage === "sent") void cancel_run(call.runId).catch(() => {});
  }

  private send(call: PreviewCall): Promise<void> {
    const live = () => this.call === call;
    // Another path came before this one's turn.
    if (!live()) return Promise.resolve();
    call.stage = "sent";
    return prepare_preview(
      call.path,
      (m) => {
        if (live() && m.kind === "preparing") {
          this.setState({ preview: { status: "preparing", progress: m.progress, transcoding: m.transcoding } });
        }
      },
      call.runId,
    ).then(
      (r) => {
        call.stage = "answered";
        if (live())
          this.setState({
            preview: { status: "ready", src: convert_file_src(r.path), isProxy: r.isProxy, transcoded: r.transcoded },
          });
      },
      (err) => {
        call.stage = "answered";
        if (live()) this.setState({ preview: { status: "error", message: String(err) } });
      },
    );
  }
}
