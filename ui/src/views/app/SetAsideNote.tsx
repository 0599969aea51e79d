// Says once, where the user meets the file, that one of the application's own files could
// not be read and where the old one was kept.

import type { SetAsideFile } from "../../ipc/projects";

const WHAT: Record<string, string> = {
  "recents.json": "Your list of recent files could not be read, so a new list was started.",
  "window-state.json": "The saved window size could not be read.",
  "style-presets.json": "Your saved presets could not be read, so a new presets file was started.",
};

export function set_aside_text(f: SetAsideFile): string {
  return `${WHAT[f.file] ?? "A settings file could not be read."} The old file was kept as ${f.keptAs}`;
}

export function SetAsideNote(props: { files: readonly SetAsideFile[]; onDismiss: () => void }) {
  if (props.files.length === 0) return null;
  return (
    <div className="warn set-aside" role="status">
      {props.files.map((f) => (
        <p key={f.keptAs}>{set_aside_text(f)}</p>
      ))}
      <button type="button" className="linklike" onClick={props.onDismiss}>
        Dismiss
      </button>
    </div>
  );
}
