// Settings: the full model list and what the models and presets take up.

import type { CaptionPreset } from "../../captions/style";
import { format_bytes, type ModelsStore } from "../../stores/models";
import { useStore, type StateHolder } from "../../stores/state";
import { ModelList } from "../models/ModelList";
import { useEscape, useFocusOnMount } from "../app/keyboard";
import "./settings.css";

export interface SettingsViewProps {
  models: ModelsStore;
  // Only the user's own presets are counted here.
  presets: StateHolder<{ custom: readonly CaptionPreset[] }>;
  modelId: string;
  onModelId: (id: string) => void;
  onClose: () => void;
}

export function SettingsView({ models, presets, modelId, onModelId, onClose }: SettingsViewProps) {
  const state = useStore(models);
  const { custom } = useStore(presets);
  const heading = useFocusOnMount<HTMLHeadingElement>();
  useEscape(onClose);
  return (
    <div className="dt-home">
      <div className="dt-batch-head">
        <button className="btn ghost topbar-btn" onClick={onClose}>
          ‹ Back
        </button>
        <h1 className="dt-h1 dt-settings-title" tabIndex={-1} {...heading}>
          Settings
        </h1>
      </div>
      <section className="panel" aria-labelledby="dt-settings-models">
        <h2 className="panel-title" id="dt-settings-models">
          Speech models
        </h2>
        <p className="hint">
          Bigger models transcribe more accurately, especially with accents or background noise. They all run on this
          computer — nothing is uploaded, and once downloaded they work offline.
        </p>
        <ModelList models={models} selectedId={modelId} onSelect={onModelId} compact={false} />
      </section>
      <section className="panel" aria-labelledby="dt-settings-storage">
        <h2 className="panel-title" id="dt-settings-storage">
          Storage
        </h2>
        <dl className="dt-facts">
          <dt>Models on disk</dt>
          <dd>
            {state.downloaded.length} of {state.models.length}
          </dd>
          <dt>Space used</dt>
          <dd>{format_bytes(state.diskUsage)}</dd>
          <dt>Saved presets</dt>
          <dd>{custom.length}</dd>
        </dl>
        <p className="hint">
          Models live in your user data folder. Removing one frees its space and you can download it again at any time.
        </p>
      </section>
    </div>
  );
}
