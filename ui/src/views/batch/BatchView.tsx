// The batch screen: one set of settings for the whole queue, the queue's actions, and a row
// per video.

import { BUILTIN_PRESETS, type CaptionPreset, type CaptionStyle } from "../../captions/style";
import type { BatchCounts, BatchQueue } from "../../stores/batch";
import type { ModelsStore } from "../../stores/models";
import { type StateHolder, useStore } from "../../stores/state";
import { useEscape, useFocusOnMount } from "../app/keyboard";
import { LanguageSelect } from "../app/LanguageSelect";
import { pick_videos } from "../app/video_files";
import { ModelSelect } from "../models/ModelSelect";
import { BatchJobRow } from "./BatchJobRow";
import "./batch.css";

export interface BatchViewProps {
  queue: BatchQueue;
  models: ModelsStore;
  // The presets store: the built-in presets, then the user's own.
  presets: StateHolder<{ presets: readonly CaptionPreset[] }>;
  modelId: string;
  onModelId: (id: string) => void;
  language: string | null;
  onLanguage: (code: string | null) => void;
  style: CaptionStyle;
  onStyle: (style: CaptionStyle) => void;
  // The chosen preset's key (preset_key): a preset of the user's may share a built-in's name.
  presetKey: string;
  onPresetKey: (key: string) => void;
  onBack: () => void;
}

export function preset_key(preset: CaptionPreset): string {
  return `${BUILTIN_PRESETS.includes(preset) ? "builtin" : "mine"}:${preset.name}`;
}

export function count_line(c: BatchCounts): string {
  let line = `${c.done} done`;
  if (c.failed > 0) line += `, ${c.failed} failed`;
  if (c.skipped > 0) line += `, ${c.skipped} skipped`;
  return `${line} · ${c.total} total`;
}

export function BatchView(props: BatchViewProps) {
  const { queue, modelId, language, style, presetKey } = props;
  const { jobs, running, counts } = useStore(queue);
  const { ready } = useStore(props.models);
  const { presets } = useStore(props.presets);
  const heading = useFocusOnMount<HTMLHeadingElement>();
  useEscape(props.onBack);

  async function addVideos() {
    const picked = await pick_videos(true);
    if (picked.length > 0) queue.add(picked);
  }

  function choosePreset(key: string) {
    props.onPresetKey(key);
    props.onStyle((presets.find((p) => preset_key(p) === key) ?? BUILTIN_PRESETS[0]).style);
  }

  return (
    <section className="dt-batch" aria-labelledby="batch-heading">
      <div className="dt-batch-head">
        <button type="button" className="btn" onClick={props.onBack}>
          ‹ Back
        </button>
        <h1 className="dt-h1" id="batch-heading" tabIndex={-1} {...heading}>
          Batch
        </h1>
      </div>
      <p className="hint">
        Queue up several videos and leave them to caption. Each one is exported next to its source as{" "}
        <code>name-captioned.mp4</code>.
      </p>

      <section className="panel" aria-label="Settings for the whole queue">
        <div className="panel-title">Settings for the whole queue</div>
        <div className="field">
          <label className="field-label" htmlFor="batch-model">
            Model
          </label>
          <div className="field-control">
            <ModelSelect
              id="batch-model"
              models={props.models}
              value={modelId}
              disabled={running}
              onChange={props.onModelId}
            />
          </div>
        </div>
        <div className="field">
          <label className="field-label" htmlFor="batch-language">
            Language
          </label>
          <div className="field-control">
            <LanguageSelect id="batch-language" value={language} onChange={props.onLanguage} disabled={running} />
          </div>
        </div>
        <div className="field">
          <label className="field-label" htmlFor="batch-style">
            Caption style
          </label>
          <div className="field-control">
            <select
              id="batch-style"
              value={presetKey}
              disabled={running}
              onChange={(e) => choosePreset(e.target.value)}
            >
              {presets.map((p) => (
                <option key={preset_key(p)} value={preset_key(p)}>
                  {p.name}
                </option>
              ))}
            </select>
            <span
              className="dt-batch-swatch"
              data-testid="batch-swatch"
              style={{ background: style.accentColor }}
              aria-hidden="true"
            />
          </div>
        </div>
      </section>

      <div className="dt-batch-actions" data-focus-group="">
        <button type="button" className="btn" disabled={running} onClick={() => void addVideos()}>
          Add videos…
        </button>
        {running ? (
          <button type="button" className="btn" onClick={() => void queue.stop()}>
            Stop
          </button>
        ) : (
          <button
            type="button"
            className="btn primary"
            disabled={counts.queued === 0 || !ready}
            onClick={() => void queue.start({ modelId, language, style })}
          >
            Start ({counts.queued})
          </button>
        )}
        <button
          type="button"
          className="btn"
          disabled={running || counts.total === 0}
          onClick={() => queue.clearFinished()}
        >
          Clear finished
        </button>
        {counts.total > 0 && <span className="dt-batch-count">{count_line(counts)}</span>}
      </div>

      {jobs.length === 0 ? (
        <div className="panel dt-batch-empty">No videos queued yet. Add some, or drop them on this window.</div>
      ) : (
        <ul className="dt-jobs" role="list" data-focus-group="">
          {jobs.map((job) => (
            <BatchJobRow key={job.id} job={job} queue={queue} />
          ))}
        </ul>
      )}
    </section>
  );
}
