// Stands in the player's place until a playable preview is ready, or says why there is none.

import type { PreviewState } from "../../stores/preview_loader";
import { ProgressBar, percent } from "./ProgressBar";

export function PreviewNote({ preview, formatName }: { preview: PreviewState; formatName: string }) {
  if (preview.status === "error") {
    return (
      <div className="dt-preview-note">
        <div className="dt-preview-title">This video can't be previewed</div>
        <div className="dt-preview-body">{preview.message}</div>
        <div className="dt-preview-body">
          Captions and export still work — only the preview needs a format this computer's video engine can play.
        </div>
      </div>
    );
  }
  const preparing = preview.status === "preparing";
  return (
    <div className="dt-preview-note">
      <span className="tx-spinner" aria-hidden="true" />
      <div className="dt-preview-title">
        {preparing && preview.transcoding ? "Converting for preview…" : "Preparing preview…"}
      </div>
      <div className="dt-preview-body">
        {formatName.includes("matroska")
          ? "Repackaging this .mkv so it can play here. The video itself is untouched."
          : "Getting this video into a format the preview can play."}
      </div>
      <ProgressBar maxWidth={220} pct={preparing ? percent(preview.progress) : 0} label="Preview progress" />
    </div>
  );
}
