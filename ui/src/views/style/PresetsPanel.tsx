// Named styles: apply one in a step, save the current style under a name, delete the user's.

import { type KeyboardEvent, useRef, useState } from "react";
import type { CaptionStyle } from "../../captions/style";
import type { PresetsStore } from "../../stores/presets";
import { useStore } from "../../stores/state";
import { SetAsideNote } from "../app/SetAsideNote";
import "./style.css";

export function PresetsPanel(props: {
  presets: PresetsStore;
  style: CaptionStyle;
  onApply: (style: CaptionStyle) => void;
}) {
  const { presets: store, style, onApply } = props;
  const { presets, setAside } = useStore(store);
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  // Once the form closes, the button that opened it takes the focus back.
  const returning = useRef(false);
  const hide = () => {
    returning.current = true;
    setOpen(false);
  };
  const refocus = (el: HTMLButtonElement | null) => {
    if (!el || !returning.current) return;
    returning.current = false;
    el.focus();
  };

  const close = () => {
    setName("");
    hide();
  };

  const save = async () => {
    if (name.trim() === "") return close();
    try {
      await store.savePreset(name, style);
      close();
    } catch {
      // The list already shows the change; the form stays open with the typed name.
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void save();
    } else if (e.key === "Escape") {
      e.preventDefault();
      close();
    }
  };

  return (
    <div className="panel">
      <div className="panel-title">Presets</div>
      <SetAsideNote files={setAside} onDismiss={() => store.dismissSetAside()} />
      <div className="ps-list">
        {presets.map((p, i) => (
          <div key={`${i}:${p.name}`} className="ps-chip">
            <button type="button" className="ps-apply" onClick={() => onApply(p.style)}>
              <span className="ps-swatch" style={{ background: p.style.accentColor }} />
              {p.name}
            </button>
            {!store.isBuiltIn(p.name) && (
              <button
                type="button"
                className="ps-remove"
                aria-label={`Delete the ${p.name} preset`}
                title="Delete preset"
                onClick={() => void store.deletePreset(p.name).catch(() => {})}
              >
                ×
              </button>
            )}
          </div>
        ))}
      </div>
      {open ? (
        <div className="ps-save">
          <input
            type="text"
            placeholder="Preset name"
            aria-label="Preset name"
            autoFocus
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={onKeyDown}
          />
          <button type="button" className="btn" disabled={name.trim() === ""} onClick={() => void save()}>
            Save
          </button>
          <button type="button" className="linklike" onClick={hide}>
            Cancel
          </button>
        </div>
      ) : (
        <button ref={refocus} type="button" className="btn ghost" onClick={() => setOpen(true)}>
          Save current style as a preset
        </button>
      )}
    </div>
  );
}
