// Stand-ins for the views that are not built yet. Each says so plainly; none pretends
// that work was done.

import type { RecentItem } from "../../stores/projects";
import type { OpenDocument } from "./App";

// The update banner shows only when an update is found; until the checker exists, never.
export function UpdateBannerPlaceholder() {
  return null;
}

export function EditorPlaceholder({ doc, onClose }: { doc: OpenDocument; onClose: () => void }) {
  const name = doc.path.slice(doc.path.lastIndexOf("/") + 1);
  return (
    <>
      <header className="dt-titlebar" data-drag-region="">
        <button className="btn ghost topbar-btn" onClick={onClose}>
          ‹ Back
        </button>
        <span className="dt-title">{name}</span>
      </header>
      <main className="dt-main">
        <section className="dt-placeholder" aria-label="Editor" data-path={doc.path}>
          <p>
            <strong>{name}</strong> is open ({doc.info.width} × {doc.info.height},{" "}
            {doc.info.durationSec.toFixed(1)} s{doc.restored ? `, ${doc.restored.words.length} words from the project` : ""}).
          </p>
          <p>The editor is not built yet.</p>
        </section>
      </main>
    </>
  );
}

export function BatchPlaceholder({ paths, onBack }: { paths: string[]; onBack: () => void }) {
  return (
    <section className="dt-placeholder" aria-label="Batch queue">
      <button className="btn ghost topbar-btn" onClick={onBack}>
        ‹ Back
      </button>
      <p>The batch queue is not built yet. Videos handed to it:</p>
      <ul>
        {paths.map((p) => (
          <li key={p}>{p}</li>
        ))}
      </ul>
    </section>
  );
}

export function HomePlaceholder(props: {
  onBrowse: () => void;
  dragging: boolean;
  busy: boolean;
  error: string | null;
  sidecarsOk: boolean | null;
  modelId: string;
  recents: RecentItem[];
  onOpenRecent: (path: string, isProject: boolean) => void;
}) {
  return (
    <section className={props.dragging ? "dt-placeholder dragging" : "dt-placeholder"} aria-label="Home">
      {props.sidecarsOk === false && <p className="warn">The bundled video tools are missing from this build.</p>}
      {props.error && <p className="warn">{props.error}</p>}
      <button className="btn" onClick={props.onBrowse} disabled={props.busy}>
        {props.busy ? "Opening…" : "Choose a video"}
      </button>
      <p className="hint">Using {props.modelId}. The home view is not built yet.</p>
      <ul>
        {props.recents.map((r) => (
          <li key={r.path}>
            <button className="linklike" disabled={!r.exists} onClick={() => props.onOpenRecent(r.path, r.isProject)}>
              {r.name}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function SettingsPlaceholder({ onClose }: { onClose: () => void }) {
  return (
    <section className="dt-placeholder" aria-label="Settings">
      <button className="btn ghost topbar-btn" onClick={onClose}>
        ‹ Back
      </button>
      <p>Settings are not built yet.</p>
    </section>
  );
}
