// Stand-ins for the views that are not built yet. Each says so plainly; none pretends
// that work was done.

import type { OpenDocument } from "./App";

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
