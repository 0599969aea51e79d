// Mounts the preview player and the style tab's panels into the real application window for
// the window checks and the frame-cost benchmark. The suites build this into a bundle of its
// own and inject it through the automation session; nothing of it ships in the application.
import { StrictMode, useState } from "react";
import { type Root, createRoot } from "react-dom/client";
import { type ExactExportOptions, run_exact_export } from "../captions/exact_export";
import type { VideoExportRequest } from "../captions/export_request";
import { run_fast_export } from "../captions/fast_export";
import { BUILTIN_PRESETS, type CaptionStyle, DEFAULT_CAPTION_STYLE } from "../captions/style";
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
export { BUILTIN_PRESETS, DEFAULT_CAPTION_STYLE, composition_frames, group_phrases };

function box(width: number, height: number): HTMLElement {
  const el = document.createElement("div");
  el.style.cssText = `position:fixed;left:20px;top:20px;width:${width}px;height:${height}px;z-index:10;background:#222`;
  document.body.append(el);
  return el;
}

interface PlayerSetup {
  path: string;
  words: Word[];
  durationSec: number;
  style: CaptionStyle;
  size: { width: number; height: number };
}

// Resolves to the player's handle once it is mounted into `root` on the video at `path`.
function render_player(root: Root, setup: PlayerSetup): Promise<PlayerHandle> {
  const { path, words, durationSec, style, size } = setup;
  return new Promise((resolve) => {
    root.render(
      <StrictMode>
        <CaptionPlayer
          ref={(h) => h && resolve(h)}
          videoSrc={convert_file_src(path)}
          phrases={group_phrases(words)}
          style={style}
          videoDurationSec={durationSec}
          width={size.width}
          height={size.height}
        />
      </StrictMode>,
    );
  });
}

export function mount_player(
  path: string,
  words: Word[],
  durationSec: number,
  size: { width: number; height: number },
  change: Partial<CaptionStyle> = {},
): Promise<PlayerHandle> {
  const style = { ...DEFAULT_CAPTION_STYLE, ...change };
  return render_player(createRoot(box(360, 640)), { path, words, durationSec, style, size });
}

let fullSize: { root: Root; el: HTMLElement } | null = null;

// The preview at its composition's own size, one screen pixel for each of its pixels, inside
// a magenta frame by which a screen grab finds it; its controls are hidden. It takes the
// place of the one mounted before.
export function mount_full_size_player(
  path: string,
  words: Word[],
  durationSec: number,
  style: CaptionStyle,
  size: { width: number; height: number },
): Promise<PlayerHandle> {
  if (fullSize) {
    fullSize.root.unmount();
    fullSize.el.remove();
  }
  const el = box(size.width, size.height);
  el.style.outline = "6px solid #ff00ff";
  el.style.left = el.style.top = "10px";
  const hide = document.createElement("style");
  hide.textContent = ".qp-controls { display: none !important; }";
  document.head.append(hide);
  const root = createRoot(el);
  fullSize = { root, el };
  return render_player(root, { path, words, durationSec, style, size });
}

// Either export of `words` over the video at `path`, as the editor starts it.
export function export_video(
  mode: "exact" | "fast",
  request: Omit<VideoExportRequest, "phrases" | "signal" | "onProgress"> & { words: Word[] },
  options: ExactExportOptions = {},
): Promise<string> {
  const { words, ...rest } = request;
  const req = { ...rest, phrases: group_phrases(words) };
  return mode === "exact" ? run_exact_export(req, options) : run_fast_export(req);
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
