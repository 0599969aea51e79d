// The root of the interface: which screen shows, the choices that outlive a screen, and
// every road by which a video or a project gets opened.

import { useEffect, useRef, useState } from "react";
import { listen, on_drag_drop_event } from "../../ipc";
import { error_text } from "../../ipc/errors";
import { BUILTIN_PRESETS, DEFAULT_CAPTION_STYLE, type CaptionStyle } from "../../captions/style";
import { EditorSession, type LeavePurpose } from "../../stores/editor_session";
import { ModelsStore } from "../../stores/models";
import { BatchQueue } from "../../stores/batch";
import { PresetsStore } from "../../stores/presets";
import { ProjectsStore } from "../../stores/projects";
import { useStore } from "../../stores/state";
import { default_model_id, probe_media, sidecars_available } from "../../ipc/media";
import { is_video_path, pick_videos } from "./video_files";
import { useMenuEvents } from "./menu_events";
import { useLatest, useSubscription } from "./subscription";
import { HomeView } from "../home/HomeView";
import { SettingsView } from "../settings/SettingsView";
import { EditorView } from "../editor/EditorView";
import { SessionQuestion } from "../editor/SessionQuestion";
import { QuestionBox } from "./QuestionBox";
import { WorkspaceBoundary } from "./WorkspaceBoundary";
import { UpdateChecker } from "../../stores/updates";
import { UpdateBanner } from "../update/UpdateBanner";
import { BatchView, preset_key } from "../batch/BatchView";
import { useBatchAnnouncements } from "../batch/batch_announcements";
import { LiveRegion } from "./announcer";
import { useFocusKeeper } from "./keyboard";
import "../../styles/tokens.css";
import "../../styles/base.css";
import "../../styles/controls.css";
import "./app.css";

export type AppView = "home" | "settings" | "batch";
type Leaving = "quit" | "restart";

export const NO_AUDIO_TEXT = "That video has no audio track, so there is nothing to transcribe.";
export const NOT_A_VIDEO_TEXT = "That file is not a video Quillet can open.";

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
  // The run's one presets store: a preset saved in the editor reaches every other view.
  const [presets] = useState(() => new PresetsStore());
  // One queue for the whole run: it goes on working whichever screen shows.
  const [batch] = useState(() => new BatchQueue());
  const { downloaded } = useStore(models);
  const { recents, setAside } = useStore(projects);
  const update = useStore(updates);

  const [view, setView] = useState<AppView>("home");
  const [batchStyle, setBatchStyle] = useState<CaptionStyle>(DEFAULT_CAPTION_STYLE);
  const [batchPresetKey, setBatchPresetKey] = useState(() => preset_key(BUILTIN_PRESETS[0]));
  const [batchLanguage, setBatchLanguage] = useState<string | null>(null);
  // The app's choice, which a newly opened editor starts with; the queue's own choice once
  // the batch screen makes one. Neither reaches an open editor.
  const [modelId, setModelId] = useState("base");
  const [batchModelId, setBatchModelId] = useState<string | null>(null);
  // The open document's editing state; a new one for every opened video or project.
  const [session, setSession] = useState<EditorSession | null>(null);
  const sessionRef = useLatest(session);
  const [dragging, setDragging] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sidecarsOk, setSidecarsOk] = useState<boolean | null>(null);
  // Asked on quitting or restarting while the batch queue runs.
  const [stopBatch, setStopBatch] = useState<{ to: Leaving; answer: (stop: boolean) => void } | null>(null);
  const stopBatchRef = useLatest(stopBatch);
  // Read by the drop listener at the moment of a drop.
  const viewRef = useLatest(view);

  useFocusKeeper();
  useBatchAnnouncements(batch);

  // The one silent update check of the run, shortly after start.
  useEffect(() => updates.start(), [updates]);

  useEffect(() => {
    sidecars_available().then(setSidecarsOk, () => setSidecarsOk(false));
    default_model_id().then(setModelId, () => {});
  }, []);

  // Checked on every render, not in an effect: an answer of default_model_id that lands
  // together with the switch would otherwise put the old id back unnoticed.
  if (downloaded.length > 0 && !downloaded.some((m) => m.id === modelId)) setModelId(downloaded[0].id);

  const modelIdRef = useLatest(modelId);
  // A queue's choice whose model has gone falls back to the app's.
  const queueModelId = batchModelId && downloaded.some((m) => m.id === batchModelId) ? batchModelId : modelId;

  // The screen that shows; model files may have come or gone while another one showed.
  const screenShown = view === "home" && session ? "editor" : view;
  const firstScreen = useRef(true);
  useEffect(() => {
    if (firstScreen.current) firstScreen.current = false;
    else void models.refresh();
  }, [models, screenShown]);
  useEffect(() => {
    const refresh = () => void models.refresh();
    window.addEventListener("focus", refresh);
    return () => window.removeEventListener("focus", refresh);
  }, [models]);

  // The one way out of the open editor, for every road: ‹ Videos, Close Video, another file,
  // settings, closing the window, quitting and restarting. True once nothing is open.
  async function leaveEditor(purpose: LeavePurpose): Promise<boolean> {
    const open = sessionRef.current;
    if (!open) return true;
    if (!(await open.leave(purpose))) return false;
    if (sessionRef.current === open) setSession(null);
    return true;
  }

  // A session dropped without the question (the editor failed) still has its work ended.
  function dropSession() {
    void sessionRef.current?.dispose();
    setSession(null);
  }

  async function openVideo(path: string) {
    setError(null);
    setBusy(true);
    try {
      const info = await probe_media(path);
      if (!info.hasAudio) {
        setError(NO_AUDIO_TEXT);
        return;
      }
      // The same video again keeps the editor that shows it.
      if (sessionRef.current?.path !== path) {
        if (!(await leaveEditor("open"))) return;
        setSession(new EditorSession(path, info, projects, modelIdRef.current));
      }
      void projects.remember(path, false);
    } catch (e) {
      setError(error_text(e));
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
      if (!(await leaveEditor("open"))) return;
      setSession(
        new EditorSession(project.videoPath, info, projects, modelIdRef.current, {
          words: project.words,
          style: project.style,
          language: project.language,
          projectPath: project.path,
          createdAt: project.createdAt,
        }),
      );
    } catch (e) {
      setError(error_text(e));
    } finally {
      setBusy(false);
    }
  }

  function openSettings() {
    void leaveEditor("settings").then((ok) => {
      if (ok) setView("settings");
    });
  }

  async function browse() {
    const [picked] = await pick_videos(false);
    if (picked !== undefined) await openVideo(picked);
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

  useSubscription(() =>
    on_drag_drop_event((e) => {
      if (e.type === "enter" || e.type === "over") setDragging(true);
      else if (e.type === "leave") setDragging(false);
      else {
        setDragging(false);
        drop.current(e.paths);
      }
    }),
  );

  useMenuEvents({
    "open-video": () => void browse(),
    "open-project": () => void openProject(),
    "close-video": () => void leaveEditor("close"),
    settings: openSettings,
    "check-updates": () => void updates.checkNow(),
  });

  // True when the run is to stop; a newer question answers the older one with Cancel.
  function askStopBatch(to: Leaving): Promise<boolean> {
    stopBatchRef.current?.answer(false);
    return new Promise((resolve) => {
      const answer = (stop: boolean) => {
        setStopBatch((shown) => (shown?.answer === answer ? null : shown));
        resolve(stop);
      };
      setStopBatch({ to, answer });
    });
  }

  // The one way out of the process, for quitting, closing the window and restarting: the
  // editor's questions, then the batch queue's; nothing stops until every answer says go,
  // and nothing goes until the work stopped has ended.
  async function leaveApp(to: Leaving): Promise<boolean> {
    const open = sessionRef.current;
    // The window's close button, Close Window and Quit all close the window.
    if (open && !(await open.mayLeave(to === "restart" ? "restart" : "close"))) return false;
    if (batch.getState().running && !(await askStopBatch(to))) return false;
    await Promise.all([batch.stop(), open?.dispose()]);
    if (open && sessionRef.current === open) setSession(null);
    return true;
  }

  // The new version starts in this process.
  async function restart() {
    if (await leaveApp("restart")) await updates.restart();
  }

  // The window's close button, Close Window and Quit: the shell asks here first, and the
  // page closes the window once nothing would be lost.
  const onCloseRequest = useLatest(async () => {
    if (await leaveApp("quit")) window.close();
  });
  useSubscription(() => listen("window://close-requested", () => void onCloseRequest.current()));

  const question = (
    <>
      {session && <SessionQuestion session={session} />}
      {stopBatch && (
        <QuestionBox
          title={`Stop the batch queue and ${stopBatch.to}?`}
          buttons={[
            ["cancel", "Cancel"],
            ["stop", "Stop Queue"],
          ]}
          onAnswer={(a) => stopBatch.answer(a === "stop")}
        />
      )}
    </>
  );

  const banner = update.visible ? (
    <UpdateBanner
      phase={update.phase}
      onInstall={() => void updates.install()}
      onCancel={() => void updates.cancel()}
      onRestart={() => void restart()}
      onDismiss={updates.dismiss}
    />
  ) : null;

  // Keyed, so that it stays the same element from screen to screen.
  const liveRegion = <LiveRegion key="live-region" />;

  if (view !== "settings" && view !== "batch" && session) {
    return (
      <div className="dt-shell">
        {banner}
        <WorkspaceBoundary key={session.id} onHome={dropSession}>
          <EditorView
            session={session}
            models={models}
            presets={presets}
            onModelId={setModelId}
            onClose={() => void leaveEditor("close")}
            onOpenModels={openSettings}
            error={error}
            onDismissError={() => setError(null)}
          />
        </WorkspaceBoundary>
        {question}
        {liveRegion}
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
        modelId={queueModelId}
        onModelId={setBatchModelId}
        language={batchLanguage}
        onLanguage={setBatchLanguage}
        style={batchStyle}
        onStyle={setBatchStyle}
        presetKey={batchPresetKey}
        onPresetKey={setBatchPresetKey}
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
        setAside={setAside}
        onDismissSetAside={() => projects.dismissSetAside()}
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
      {question}
      {liveRegion}
    </div>
  );
}
