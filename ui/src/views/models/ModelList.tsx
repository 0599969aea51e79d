// The speech models as rows, each with the one action that applies to it now.

import { describe_failure, MODEL_DAMAGED_TEXT } from "../../ipc/failure";
import { FailureNote } from "../app/FailureNote";
import type { ModelStatus } from "../../ipc/models";
import { format_bytes, type ModelsStore } from "../../stores/models";
import { useStore } from "../../stores/state";
import "./models.css";

export interface ModelListProps {
  models: ModelsStore;
  selectedId: string;
  onSelect?: (id: string) => void;
  compact: boolean;
}

export function ModelList({ models, selectedId, onSelect, compact }: ModelListProps) {
  const state = useStore(models);
  const shown = compact ? state.models.filter((m) => !m.englishOnly) : state.models;
  return (
    <div className="mm">
      {state.error && <FailureNote failure={describe_failure(state.error, "The model file")} />}
      <ul className="mm-list" data-focus-group="">
        {shown.map((m) => (
          <ModelRow
            key={m.id}
            model={m}
            store={models}
            progress={state.downloads[m.id]}
            selected={m.id === selectedId}
            onSelect={onSelect}
          />
        ))}
      </ul>
      <p className="hint">
        Models are stored on this computer and used entirely offline — nothing is ever uploaded.
        {state.diskUsage > 0 && (
          <>
            {" "}
            Currently using <span className="nowrap">{format_bytes(state.diskUsage)}</span>.
          </>
        )}
        {compact && " English-only variants are available in Settings."}
      </p>
      {state.folder && (
        <p className="hint mm-folder">
          Models folder: <code className="mm-folder-path">{state.folder}</code>
        </p>
      )}
    </div>
  );
}

function ModelRow(props: {
  model: ModelStatus;
  store: ModelsStore;
  progress?: { received: number; total: number };
  selected: boolean;
  onSelect?: (id: string) => void;
}) {
  const { model: m, store, progress, selected, onSelect } = props;
  const fraction = progress && progress.total > 0 ? progress.received / progress.total : 0;
  let action;
  if (progress) {
    action = (
      <div className="mm-progress">
        <div
          className="progress-track"
          role="progressbar"
          aria-label={`Downloading ${m.label}`}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(fraction * 100)}
        >
          <div className="progress-fill" style={{ width: `${fraction * 100}%` }} />
        </div>
        <button
          className="linklike"
          aria-label={`Cancel ${m.label} model download`}
          onClick={() => void store.cancel(m.id)}
        >
          Cancel
        </button>
      </div>
    );
  } else if (m.downloaded) {
    // A damaged file is of no use to anyone: it goes even while selected.
    const locked = selected && !m.damaged;
    action = (
      <button
        className="btn ghost"
        disabled={locked}
        title={locked ? "Select another model before removing this one" : "Remove"}
        aria-label={`Remove ${m.label} model`}
        onClick={() => void store.remove(m.id)}
      >
        Remove
      </button>
    );
  } else {
    action = (
      <button
        className="btn"
        aria-label={`${m.partialBytes > 0 ? "Resume" : "Download"} ${m.label} model`}
        onClick={() => void store.download(m.id)}
      >
        {m.partialBytes > 0 ? "Resume" : "Download"}
      </button>
    );
  }
  return (
    <li
      className={
        "mm-row" + (selected ? " selected" : "") + (m.downloaded ? " ready" : "") + (m.damaged ? " damaged" : "")
      }
      data-focus-group=""
    >
      <button
        className="mm-main"
        disabled={!m.downloaded || !onSelect}
        title={m.downloaded ? "Use this model" : "Download this model first"}
        onClick={() => onSelect?.(m.id)}
      >
        <span className="mm-label">
          {m.label}
          {selected && <span className="mm-badge">in use</span>}
        </span>
        <span className="mm-blurb">{m.blurb}</span>
        {m.damaged && <span className="mm-damaged">{MODEL_DAMAGED_TEXT}</span>}
      </button>
      <span className="mm-size">{format_bytes(m.sizeBytes)}</span>
      <div className="mm-action">{action}</div>
    </li>
  );
}
