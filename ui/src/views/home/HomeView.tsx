// The start screen: the first-run model setup, or the drop zone with the recent list.

import { describe_failure } from "../../ipc/failure";
import { FailureNote } from "../app/FailureNote";
import { useState, type KeyboardEvent } from "react";
import type { ModelsStore } from "../../stores/models";
import type { RecentItem, SetAsideFile } from "../../ipc/projects";
import { useStore } from "../../stores/state";
import { ModelList } from "../models/ModelList";
import { useFocusOnMount } from "../app/keyboard";
import { SetAsideNote } from "../app/SetAsideNote";
import "./home.css";

export interface HomeViewProps {
  models: ModelsStore;
  modelId: string;
  onModelId: (id: string) => void;
  onBrowse: () => void;
  onOpenProject: () => void;
  recents: RecentItem[];
  onOpenRecent: (path: string, isProject: boolean) => void;
  onClearRecents: () => void;
  // Files of the application's that could not be read, kept aside, until dismissed.
  setAside?: readonly SetAsideFile[];
  onDismissSetAside?: () => void;
  onOpenBatch: () => void;
  dragging: boolean;
  busy: boolean;
  error: string | null;
  sidecarsOk: boolean | null;
}

export function HomeView(props: HomeViewProps) {
  const { models, modelId, onModelId, busy } = props;
  const state = useStore(models);
  const [fullList, setFullList] = useState(false);
  // The drop zone is where the home screen begins for the keyboard.
  const dropFocus = useFocusOnMount<HTMLDivElement>();
  const headingFocus = useFocusOnMount<HTMLHeadingElement>();

  const browse = () => {
    if (!busy) props.onBrowse();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      browse();
    }
  };
  const label = state.models.find((m) => m.id === modelId)?.label ?? modelId;

  return (
    <div className="dt-home">
      {props.sidecarsOk === false && (
        <div className="warn" role="alert">
          The bundled video tools are missing from this build. Run <code>./scripts/build.sh</code> in the project's
          folder and restart.
        </div>
      )}
      {props.error && <FailureNote className="warn" failure={describe_failure(props.error, "The file")} />}
      <SetAsideNote files={props.setAside ?? []} onDismiss={() => props.onDismissSetAside?.()} />
      {!state.ready ? (
        <section className="panel dt-firstrun" aria-labelledby="dt-firstrun-title">
          <h1 className="dt-h1" id="dt-firstrun-title" tabIndex={-1} {...headingFocus}>
            One quick setup step
          </h1>
          <p className="hint">
            Quillet transcribes video on this computer, so it needs a speech model first. It downloads once and then
            works offline, forever. Balanced is a good starting point.
          </p>
          <ModelList models={models} selectedId={modelId} onSelect={onModelId} compact />
        </section>
      ) : (
        <>
          <h1 className="visually-hidden">Your videos</h1>
          <div
            {...dropFocus}
            className={"dt-drop" + (props.dragging ? " dragging" : "") + (busy ? " busy" : "")}
            role="button"
            tabIndex={0}
            aria-disabled={busy || undefined}
            onClick={browse}
            onKeyDown={onKey}
          >
            <span className="dt-drop-icon" aria-hidden="true">
              🎬
            </span>
            <span className="dt-drop-title">{busy ? "Opening…" : "Drop a video"}</span>
            <span className="dt-drop-sub">or click to choose one</span>
          </div>
          {props.recents.length > 0 && (
            <section className="panel" aria-labelledby="dt-recents-title">
              <div className="dt-recents-head">
                <h2 className="panel-title" id="dt-recents-title">
                  Recent
                </h2>
                <button className="linklike" onClick={props.onClearRecents}>
                  Clear
                </button>
              </div>
              <ul className="dt-recents" role="list">
                {props.recents.map((r) => (
                  <li key={r.path}>
                    <button
                      className={"dt-recent" + (r.exists ? "" : " missing")}
                      disabled={!r.exists}
                      title={r.exists ? r.path : `Moved or deleted: ${r.path}`}
                      onClick={() => props.onOpenRecent(r.path, r.isProject)}
                    >
                      <span className="dt-recent-icon" aria-hidden="true">
                        {r.isProject ? "📄" : "🎬"}
                      </span>
                      <span className="dt-recent-name">{r.name}</span>
                      {!r.exists && <span className="dt-recent-missing">missing</span>}
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          )}
          <div className="dt-home-foot">
            <p className="hint">
              Using <b>{label}</b>
            </p>
            <div className="dt-home-actions">
              <button className="linklike" onClick={props.onOpenBatch}>
                Batch…
              </button>
              <button className="linklike" onClick={props.onOpenProject}>
                Open a project…
              </button>
              <button className="linklike" onClick={() => setFullList((open) => !open)}>
                {fullList ? "Hide models" : "Change model"}
              </button>
            </div>
          </div>
          {fullList && (
            <section className="panel" aria-labelledby="dt-models-title">
              <h2 className="panel-title" id="dt-models-title">
                Speech models
              </h2>
              <ModelList models={models} selectedId={modelId} onSelect={onModelId} compact={false} />
            </section>
          )}
        </>
      )}
    </div>
  );
}
