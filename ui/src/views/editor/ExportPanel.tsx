// The export tab: subtitle files, the video quality choice with its hint, the video export's
// progress, its error and the last confirmation.

import { FAST_EXPORT_THRESHOLD_SEC, fast_mode_differences, type ExportMode } from "../../captions/ass";
import type { CaptionStyle } from "../../captions/style";
import type { CaptionPhrase } from "../../captions/timing";
import type { ExportState } from "../../stores/editor_session";
import { StyleField } from "../style";
import { format_duration } from "./duration";
import { ProgressBar, percent } from "./ProgressBar";
import type { Failure } from "../../ipc/failure";
import { FailureNote } from "../app/FailureNote";

export interface ExportPanelProps {
  mode: ExportMode;
  onMode: (mode: ExportMode) => void;
  exportState: ExportState;
  // From the press of Export .MP4 on, until that export ends or its dialog is cancelled.
  videoExportBusy: boolean;
  status: string | null;
  // The last subtitle write or project save that failed.
  fileError: Failure | null;
  hasPhrases: boolean;
  phrases: readonly CaptionPhrase[];
  durationSec: number;
  style: CaptionStyle;
  audioMp4Compatible: boolean;
  onSubtitles: (ext: "srt" | "vtt") => void;
  onVideo: () => void;
  onCancel: () => void;
}

interface HintProps {
  mode: ExportMode;
  durationSec: number;
  style: CaptionStyle;
  phrases: readonly CaptionPhrase[];
}

function QualityHint({ mode, durationSec, style, phrases }: HintProps) {
  if (mode === "fast") {
    const notes = fast_mode_differences(style, phrases);
    return (
      <p className="hint">
        Burns the captions in with the video encoder, in less time than Exact. Nearly identical
        {notes.length > 0 ? `, except that ${notes.join(" and ")}` : ""}.
      </p>
    );
  }
  return (
    <p className="hint">
      Renders every frame exactly as the preview shows it.
      {durationSec > FAST_EXPORT_THRESHOLD_SEC ? (
        <>
          {" "}
          <strong>
            This video is {format_duration(durationSec)} long — that is {Math.round((durationSec * 30) / 1000)}k frames,
            each drawn in turn, which takes a while.
          </strong>{" "}
          Fast is strongly recommended.
        </>
      ) : null}
    </p>
  );
}

export function ExportPanel(props: ExportPanelProps) {
  const { mode, exportState, hasPhrases } = props;
  const running = exportState.kind === "running" || props.videoExportBusy;
  // Export .MP4 is disabled while it runs, which drops the focus: the Cancel link takes it
  // when it appears (the progress bar, for an export that cannot be stopped), and the button
  // takes it back at the end.
  return (
    <div className="panel" data-focus-group="">
      <div className="panel-title">Export</div>
      <p className="hint">Save subtitle files, or burn the captions into a video.</p>
      <StyleField
        label="Video quality"
        control={
          <div className="segmented" role="group" aria-label="Video quality">
            {(["exact", "fast"] as const).map((m) => (
              <button
                key={m}
                type="button"
                className={m === mode ? "active" : ""}
                aria-pressed={m === mode}
                disabled={running}
                onClick={() => props.onMode(m)}
              >
                {m === "exact" ? "Exact" : "Fast"}
              </button>
            ))}
          </div>
        }
      />
      <QualityHint mode={mode} durationSec={props.durationSec} style={props.style} phrases={props.phrases} />
      <div className="export-buttons">
        <button type="button" className="btn" disabled={!hasPhrases} onClick={() => props.onSubtitles("srt")}>
          .SRT
        </button>
        <button type="button" className="btn" disabled={!hasPhrases} onClick={() => props.onSubtitles("vtt")}>
          .VTT
        </button>
        <button
          type="button"
          className="btn primary"
          data-focus-heir=""
          disabled={!hasPhrases || running}
          onClick={props.onVideo}
        >
          Export .MP4
        </button>
      </div>
      {exportState.kind === "running" ? (
        <div className="progress">
          <div className="progress-row">
            <span>
              {exportState.stage === "rendering" ? "Burning in captions…" : "Finishing the file…"}
              {exportState.speed ? (
                <>
                  {" "}
                  <span className="dt-export-speed">{exportState.speed}</span>
                </>
              ) : null}
            </span>
            <span>
              {percent(exportState.progress)}%{/* Only the exact export can be stopped part-way. */}
              {mode === "exact" ? (
                <button
                  data-focus-heir=""
                  type="button"
                  className="linklike dt-cancel"
                  aria-label="Cancel export"
                  onClick={props.onCancel}
                >
                  Cancel
                </button>
              ) : null}
            </span>
          </div>
          <ProgressBar
            pct={(exportState.progress ?? 0) * 100}
            label="Export progress"
            still={mode === "exact"}
            heir={mode !== "exact"}
          />
        </div>
      ) : null}
      {exportState.kind === "error" ? <FailureNote failure={exportState.failure} /> : null}
      {props.fileError ? <FailureNote failure={props.fileError} /> : null}
      {/* In the page before any text, so that each confirmation is read out when it comes. */}
      <div className="export-status" role="status">
        {props.status ? <p className="hint">{props.status}</p> : null}
      </div>
      <p className="hint">
        Audio will be {props.audioMp4Compatible ? "copied without re-encoding" : "re-encoded to AAC"} on export.
      </p>
    </div>
  );
}
