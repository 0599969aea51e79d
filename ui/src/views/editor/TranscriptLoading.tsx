// The transcript tab while the first words are on their way: progress and the partial text.

import type { TranscriptionState } from "../../stores/transcriber";
import { ProgressBar, percent } from "./ProgressBar";
import { STAGE_LABELS } from "./TranscriptionStatus";

export function TranscriptLoading({ transcriber }: { transcriber: TranscriptionState }) {
  const pct = percent(transcriber.progress);
  return (
    <div className="tx-loading">
      <div className="tx-loading-head">
        <span className="tx-spinner" aria-hidden="true" />
        <span className="tx-loading-label">{STAGE_LABELS[transcriber.stage] ?? "Adding captions…"}</span>
        <span className="tx-loading-pct">{pct}%</span>
      </div>
      {/* The strip under the preview holds the transcription's one progress bar. */}
      <ProgressBar pct={pct} label={null} />
      {transcriber.partialText !== "" ? (
        <p className="tx-stream">
          {transcriber.partialText}
          <span className="tx-caret" aria-hidden="true" />
        </p>
      ) : (
        <p className="tx-stream tx-stream-empty">Listening for words…</p>
      )}
    </div>
  );
}
