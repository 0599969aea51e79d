// The preview command: the file the web view can play for a video (the source itself or a
// proxy), with its preparation reported on the way.

import { Channel, invoke } from "./transport";

export interface PreviewResult {
  path: string;
  isProxy: boolean;
  transcoded: boolean;
}

export type PreviewEvent = { kind: "preparing"; progress: number | null; transcoding: boolean } | { kind: "ready" };

// `runId` names the preparation for cancel_run.
export function prepare_preview(
  path: string,
  onMessage: (message: PreviewEvent) => void,
  runId?: string,
): Promise<PreviewResult> {
  return invoke<PreviewResult>("prepare_preview", {
    path,
    ...(runId ? { runId } : {}),
    onEvent: new Channel<PreviewEvent>(onMessage),
  });
}
