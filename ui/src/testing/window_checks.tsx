// Mounts the preview player and the style tab's panels into the real application window for
// the window checks and the frame-cost benchmark. The suites build this into a bundle of its
// own and inject it through the automation session; nothing of it ships in the application.
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { type CaptionStyle, DEFAULT_CAPTION_STYLE } from "../captions/style";
import { type Word, composition_frames, group_phrases } from "../captions/timing";
import { convert_file_src } from "../ipc";
import { install_shell_transport } from "../ipc/webkit";
import { PresetsStore } from "../stores/presets";
import { CaptionPlayer, type PlayerHandle } from "../views/preview";
import { PresetsPanel, StylePanel } from "../views/style";
import { WorkspaceBoundary } from "../views/app/WorkspaceBoundary";

export { draw_preview_frame } from "./preview_page";

// This bundle has its own copy of the bridge, connected like the application's.
install_shell_transport();
export { DEFAULT_CAPTION_STYLE, composition_frames, group_phrases };

function box(width: number, height: number): HTMLElement {
  const el = document.createElement("div");
  el.style.cssText = `position:fixed;left:20px;top:20px;width:${width}px;height:${height}px;z-index:10;background:#222`;
  document.body.append(el);
  return el;
}

// Resolves to the player's handle once it is mounted on the video at `path`.
export function mount_player(
  path: string,
  words: Word[],
  durationSec: number,
  size: { width: number; height: number },
  change: Partial<CaptionStyle> = {},
): Promise<PlayerHandle> {
  const el = box(360, 640);
  return new Promise((resolve) => {
    createRoot(el).render(
      <StrictMode>
        <CaptionPlayer
          ref={(h) => h && resolve(h)}
          videoSrc={convert_file_src(path)}
          phrases={group_phrases(words)}
          style={{ ...DEFAULT_CAPTION_STYLE, ...change }}
          videoDurationSec={durationSec}
          width={size.width}
          height={size.height}
        />
      </StrictMode>,
    );
  });
}

function StyleTab(props: { store: PresetsStore }) {
  const [style, setStyle] = useState<CaptionStyle>(DEFAULT_CAPTION_STYLE);
  return (
    <div
      style={{
        display: "flex",
        flexDirection: "column",
        gap: 16,
        padding: 16,
        background: "var(--bg)",
        overflow: "auto",
        height: "100%",
      }}
    >
      <PresetsPanel presets={props.store} style={style} onApply={setStyle} />
      <StylePanel style={style} onChange={(c) => setStyle((s) => ({ ...s, ...c }))} />
    </div>
  );
}

export function mount_style_tab(): PresetsStore {
  const store = new PresetsStore();
  const el = box(420, 780);
  el.style.left = "400px";
  createRoot(el).render(
    <StrictMode>
      <StyleTab store={store} />
    </StrictMode>,
  );
  return store;
}

function Broken(): never {
  throw new TypeError("Cannot read properties of undefined (reading 'map')");
}

// The workspace's boundary as a failure to draw leaves it, in place of the whole interface.
export function mount_broken_workspace(): void {
  document.getElementById("root")?.remove();
  const el = document.createElement("div");
  el.className = "dt-shell";
  document.body.append(el);
  createRoot(el).render(
    <WorkspaceBoundary onHome={() => {}}>
      <Broken />
    </WorkspaceBoundary>,
  );
}
