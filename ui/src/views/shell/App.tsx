// The root of the interface: which screen shows, the choices that outlive a screen, and
// every road by which a video or a project gets opened.

import { useEffect, useRef, useState } from "react";
import { onDragDropEvent, openDialog } from "../../ipc";
import { BUILTIN_PRESETS, DEFAULT_CAPTION_STYLE, type CaptionStyle } from "../../captions/style";
import type { Word } from "../../captions/timing";
import { ModelsStore } from "../../stores/models";
import { BatchQueue } from "../../stores/batch";
import { PresetsStore } from "../../stores/presets";
import { ProjectsStore } from "../../stores/projects";
import { useStore } from "../../stores/state";
import { default_model_id, probe_media, sidecars_available, type MediaInfo } from "./calls";
import { is_video_path, VIDEO_EXTENSIONS } from "./languages";
import { on_menu_events } from "./menu_events";
import { HomeView } from "../home/HomeView";
import { SettingsView } from "../settings/SettingsView";
import { EditorView } from "../editor/EditorView";
import { UpdateChecker } from "../../stores/updates";
import { UpdateBanner } from "../update/UpdateBanner";
import { BatchView } from "../batch/BatchView";
import "../../styles/tokens.css";
import "../../styles/base.css";
import "../../styles/controls.css";
import "./shell.css";

export type AppView = "home" | "settings" | "batch";

export interface RestoredSession {
  words: Word[];
  style: CaptionStyle;
  language: string | null;
}

export interface OpenDocument {
  path: string;
  info: MediaInfo;
  restored?: RestoredSession;
}

export const NO_AUDIO_TEXT = "That video has no audio track, so there is nothing to transcribe.";
export const NOT_A_VIDEO_TEXT = "That file is not a video Quillet can open.";

function message_of(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// A ref that always holds the latest value, for listeners subscribed once.
function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

function TitleBar() {
  return (
    <header className="dt-titlebar" data-drag-region="">
      <span className="dt-title">Quillet</span>
      <span className="dt-beta">Beta</span>
    </header>
  );
}

export function App() {
  const [models] = useState(() => new ModelsStore());
  const [projects] = useState(() => new ProjectsStore());
  const [updates] = useState(() => new UpdateChecker());
  // The run's one presets store, for the settings view's count and the batch view's menu.
  const [presets] = useState(() => new PresetsStore());
  // One queue for the whole run: it goes on working whichever screen shows.
  const [batch] = useState(() => new BatchQueue());
  const { downloaded } = useStore(models);
  const { recents } = useStore(projects);
  const update = useStore(updates);

  const [view, setView] = useState<AppView>("home");
  const [batchStyle, setBatchStyle] = useState<CaptionStyle>(DEFAULT_CAPTION_STYLE);
  const [batchPresetName, setBatchPresetName] = useState(BUILTIN_PRESETS[0].name);
  const [batchLanguage, setBatchLanguage] = useState<string | null>(null);
  const [modelId, setModelId] = useState("base");
  const [doc, setDoc] = useState<OpenDocument | null>(null);
  const [dragging, setDragging] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sidecarsOk, setSidecarsOk] = useState<boolean | null>(null);
  // Read by the drop listener at the moment of a drop.
  const viewRef = useLatest(view);

  // The one silent update check of the run, shortly after start.
  useEffect(() => updates.start(), [updates]);

  useEffect(() => {
    sidecars_available().then(setSidecarsOk, () => setSidecarsOk(false));
    default_model_id().then(setModelId, () => {});
  }, []);

  // Checked on every render, not in an effect: an answer of default_model_id that lands
  // together with the switch would otherwise put the old id back unnoticed.
  if (downloaded.length > 0 && !downloaded.some((m) => m.id === modelId)) setModelId(downloaded[0].id);

  async function openVideo(path: string) {
    setError(null);
    setBusy(true);
    try {
      const info = await probe_media(path);
      if (!info.hasAudio) {
        setError(NO_AUDIO_TEXT);
        return;
      }
      setDoc({ path, info });
      void projects.remember(path, false);
    } catch (e) {
      setError(message_of(e));
    } finally {
      setBusy(false);
    }
  }

  async function openProject(path?: string) {
    setError(null);
    setBusy(true);
    try {
      const project = await projects.openProject(path);
      if (!project) return;
      const info = await probe_media(project.videoPath);
      setDoc({
        path: project.videoPath,
        info,
        restored: { words: project.words, style: project.style, language: project.language },
      });
    } catch (e) {
      setError(message_of(e));
    } finally {
      setBusy(false);
    }
  }

  async function browse() {
    const picked = await openDialog({
      multiple: false,
      directory: false,
      filters: [{ name: "Video", extensions: [...VIDEO_EXTENSIONS] }],
    }).catch(() => null);
    if (typeof picked === "string") await openVideo(picked);
  }

  function queueForBatch(paths: string[]) {
    batch.add(paths);
    setView("batch");
  }

  const drop = useLatest((paths: string[]) => {
    const videos = paths.filter(is_video_path);
    if (videos.length === 0) {
      if (paths.length > 0) setError(NOT_A_VIDEO_TEXT);
      return;
    }
    if (viewRef.current === "batch" || videos.length > 1) queueForBatch(videos);
    else void openVideo(videos[0]);
  });

  useEffect(() => {
    let gone = false;
    let off: (() => void) | null = null;
    onDragDropEvent((e) => {
      if (e.type === "enter" || e.type === "over") setDragging(true);
      else if (e.type === "leave") setDragging(false);
      else {
        setDragging(false);
        drop.current(e.paths);
      }
    }).then(
      (o) => (gone ? o() : (off = o)),
      () => {},
    );
    return () => {
      gone = true;
      off?.();
    };
  }, []);

  on_menu_events({
    "open-video": () => void browse(),
    "open-project": () => void openProject(),
    "close-video": () => setDoc(null),
    settings: () => {
      setDoc(null);
      setView("settings");
    },
    "check-updates": () => void updates.checkNow(),
  });

  const banner = update.visible ? (
    <UpdateBanner
      phase={update.phase}
      onInstall={() => void updates.install()}
      onRestart={() => void updates.restart()}
      onDismiss={updates.dismiss}
    />
  ) : null;

  if (view !== "settings" && view !== "batch" && doc) {
    return (
      <div className="dt-shell">
        {banner}
        <EditorView
          key={doc.path}
          path={doc.path}
          info={doc.info}
          models={models}
          modelId={modelId}
          onModelId={setModelId}
          onClose={() => setDoc(null)}
          projects={projects}
          restored={doc.restored}
        />
      </div>
    );
  }
  let screen;
  if (view === "settings") {
    screen = (
      <SettingsView
        models={models}
        presets={presets}
        modelId={modelId}
        onModelId={setModelId}
        onClose={() => setView("home")}
      />
    );
  } else if (view === "batch") {
    screen = (
      <BatchView
        queue={batch}
        models={models}
        presets={presets}
        modelId={modelId}
        onModelId={setModelId}
        language={batchLanguage}
        onLanguage={setBatchLanguage}
        style={batchStyle}
        onStyle={setBatchStyle}
        presetName={batchPresetName}
        onPresetName={setBatchPresetName}
        onBack={() => setView("home")}
      />
    );
  } else {
    screen = (
      <HomeView
        models={models}
        modelId={modelId}
        onModelId={setModelId}
        onBrowse={() => void browse()}
        onOpenProject={() => void openProject()}
        recents={recents}
        onOpenRecent={(path, isProject) => void (isProject ? openProject(path) : openVideo(path))}
        onClearRecents={() => void projects.clearRecents()}
        onOpenBatch={() => setView("batch")}
        dragging={dragging}
        busy={busy}
        error={error}
        sidecarsOk={sidecarsOk}
      />
    );
  }
  return (
    <div className="dt-shell">
      {banner}
      <TitleBar />
      <main className="dt-main">{screen}</main>
    </div>
  );
}
