// The strip under the preview: transcription progress with a cancel.

import type { TranscriptionState } from "../../stores/transcriber";
import { ProgressBar, percent } from "./ProgressBar";

export const STAGE_LABELS: Partial<Record<TranscriptionState["stage"], string>> = {
  decoding: "Preparing your video…",
  loading: "Loading the captions engine…",
  transcribing: "Adding captions…",
};

export function TranscriptionStatus({
  transcriber,
  onCancel,
}: {
  transcriber: TranscriptionState;
  onCancel: () => void;
}) {
  const { stage } = transcriber;
  // A failure shows in the transcript's place, with its ways on.
  if (stage === "idle" || stage === "done" || stage === "cancelled" || stage === "error") return null;
  const pct = percent(transcriber.progress);
  return (
    <div className="status ws-status">
      <div className="progress">
        <div className="progress-row">
          <span>{STAGE_LABELS[stage] ?? "Working…"}</span>
          <span>
            {pct}%
            <button type="button" className="linklike dt-cancel" aria-label="Cancel transcription" onClick={onCancel}>
              Cancel
            </button>
          </span>
        </div>
        <ProgressBar pct={pct} label="Transcription progress" />
      </div>
    </div>
  );
}
