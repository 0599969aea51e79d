// A playable preview for the open video: asks the back end for the file the web view can
// play (the source itself or a proxy) and yields its local-file address.

import { convert_file_src } from "../ipc";
import { prepare_preview } from "../ipc/preview";
import { StateHolder } from "./state";

export type PreviewState =
  | { status: "idle" }
  | { status: "preparing"; progress: number | null; transcoding: boolean }
  | { status: "ready"; src: string; isProxy: boolean; transcoded: boolean }
  | { status: "error"; message: string };

// The state sits in a one-member record because the holder's snapshot must be an object
// that is replaced whole on every change.
export class PreviewLoader extends StateHolder<{ preview: PreviewState }> {
  // Each call is tied to its own token; a token that is no longer current drops its results.
  private call: object | null = null;
  private currentPath: string | null = null;

  constructor() {
    super({ preview: { status: "idle" } });
  }

  // Follows the open video's path; the same path again starts nothing new.
  follow(path: string | null | undefined): void {
    const next = path || null;
    if (this.call && next === this.currentPath) return;
    this.call = null;
    this.currentPath = next;
    if (!next) {
      this.setState({ preview: { status: "idle" } });
      return;
    }
    const token = {};
    this.call = token;
    const live = () => this.call === token;
    this.setState({ preview: { status: "preparing", progress: 0, transcoding: false } });
    prepare_preview(next, (m) => {
      if (live() && m.kind === "preparing") {
        this.setState({ preview: { status: "preparing", progress: m.progress, transcoding: m.transcoding } });
      }
    }).then(
      (r) => {
        if (live())
          this.setState({
            preview: { status: "ready", src: convert_file_src(r.path), isProxy: r.isProxy, transcoded: r.transcoded },
          });
      },
      (err) => {
        if (live()) this.setState({ preview: { status: "error", message: String(err) } });
      },
    );
  }

  // The editor has gone: late results of the running preparation are dropped.
  dispose(): void {
    this.call = null;
    this.currentPath = null;
  }
}
