// The small update card at the bottom right: what the checker found, the download's
// progress, and the buttons that move it on.

import { type KeyboardEvent, type ReactNode, useRef } from "react";
import { format_bytes } from "../../stores/models";
import type { UpdatePhase } from "../../stores/updates";
import { useKeepClear } from "./keep_clear";
import "./update.css";

interface Props {
  phase: UpdatePhase;
  onInstall: () => void;
  onCancel: () => void;
  onRestart: () => void;
  onDismiss: () => void;
}

interface Action {
  label: string;
  name?: string;
  onClick: () => void;
  primary?: boolean;
}

export function UpdateBanner({ phase, onInstall, onCancel, onRestart, onDismiss }: Props) {
  const card = useRef<HTMLDivElement>(null);
  useKeepClear(card, phase.kind !== "idle");
  let title: string;
  let body: ReactNode = null;
  let bar: ReactNode = null;
  let actions: Action[] = [];
  switch (phase.kind) {
    case "idle":
      return null;
    case "checking":
      title = "Checking for updates…";
      break;
    case "uptodate":
      title = "You’re up to date";
      body = "Quillet is running the latest version.";
      actions = [{ label: "OK", onClick: onDismiss }];
      break;
    case "available":
      title = `Version ${phase.version} is available`;
      body = phase.notes ? phase.notes : null;
      actions = [
        { label: "Later", onClick: onDismiss },
        { label: "Update now", onClick: onInstall, primary: true },
      ];
      break;
    case "downloading": {
      title = `Downloading ${phase.version}…`;
      const pct = phase.total > 0 ? (phase.received / phase.total) * 100 : 0;
      bar = (
        <div
          className="progress-track"
          role="progressbar"
          aria-label="Update download progress"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(pct)}
        >
          <div className="progress-fill" style={{ width: `${pct}%` }} />
        </div>
      );
      body =
        phase.total > 0
          ? `${format_bytes(phase.received)} of ${format_bytes(phase.total)}`
          : format_bytes(phase.received);
      actions = [{ label: "Cancel", name: "Cancel update download", onClick: onCancel }];
      break;
    }
    case "ready":
      title = `Version ${phase.version} is installed`;
      body =
        "Restart to start using it. If you’d rather finish what you’re doing, it will be ready the next time you open the app.";
      actions = [
        { label: "Later", onClick: onDismiss },
        { label: "Restart", onClick: onRestart, primary: true },
      ];
      break;
    case "error":
      title = "Update failed";
      body = phase.message;
      actions = [{ label: "Dismiss", onClick: onDismiss }];
      break;
  }
  const canDismiss = actions.some((a) => a.onClick === onDismiss);
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Escape" || !canDismiss) return;
    e.preventDefault();
    onDismiss();
  };
  return (
    <div ref={card} className="dt-update" role="status" aria-live="polite" data-focus-group="" onKeyDown={onKey}>
      <div className="dt-update-title">{title}</div>
      {bar}
      {body !== null && <div className="dt-update-body">{body}</div>}
      {actions.length > 0 && (
        <div className="dt-update-actions">
          {actions.map((a) => (
            <button
              key={a.label}
              type="button"
              className={a.primary ? "btn primary" : "btn"}
              aria-label={a.name}
              onClick={a.onClick}
            >
              {a.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
