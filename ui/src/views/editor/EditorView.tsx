// The workspace for one open video: the captioned preview, and the transcript, style and
// export tabs. It transcribes the video (or takes a reopened project's words), keeps the
// phrases and the preview in step with every correction, saves projects and exports.

import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { mode_for_duration, type ExportMode } from "../../captions/ass";
import { ExportCancelled, run_exact_export } from "../../captions/exact_export";
import { suggested_export_path } from "../../captions/export_request";
import { run_fast_export } from "../../captions/fast_export";
import { export_size } from "../../captions/render";
import { DEFAULT_CAPTION_STYLE, preload_caption_fonts, type CaptionStyle } from "../../captions/style";
import { to_srt, to_vtt } from "../../captions/subtitles";
import { group_phrases, type Word } from "../../captions/timing";
import { save_dialog, write_text_file } from "../../ipc";
import type { ModelsStore } from "../../stores/models";
import { PresetsStore } from "../../stores/presets";
import { PreviewLoader } from "../../stores/preview_loader";
import type { ProjectsStore, SaveRequest } from "../../stores/projects";
import { useStore } from "../../stores/state";
import { Transcriber } from "../../stores/transcriber";
import { CAPTION_FPS, CaptionPlayer, type PlayerHandle } from "../preview";
import type { RestoredSession } from "../shell/App";
import type { MediaInfo } from "../shell/calls";
import { LanguageSelect } from "../shell/LanguageSelect";
import { useFocusOnMount, useSpaceToggles } from "../shell/keyboard";
import { on_menu_events } from "../shell/menu_events";
import { PresetsPanel, StyleField, StylePanel } from "../style";
import { ExportPanel, type ExportState } from "./ExportPanel";
import { base_name, file_name, format_duration } from "./names";
import { PreviewNote } from "./PreviewNote";
import { panel_id, tab_id, TabList } from "./TabList";
import { TranscriptEditor } from "./TranscriptEditor";
import { TranscriptionStatus } from "./TranscriptionStatus";
import { TranscriptLoading } from "./TranscriptLoading";
import { player_time } from "./time_source";
import "./editor.css";

export interface EditorViewProps {
  path: string;
  info: MediaInfo;
  models: ModelsStore;
  modelId: string;
  onModelId: (id: string) => void;
  onClose: () => void;
  projects: ProjectsStore;
  restored?: RestoredSession | null;
}

type Tab = "transcript" | "style" | "export";
const TABS: [Tab, string][] = [
  ["transcript", "Transcript"],
  ["style", "Style"],
  ["export", "Export"],
];

// The preview stands still on its frame while an exact export runs: a playing video is
// decoded and painted by the web view, which the encoder needs the processor for. Returns
// what lets it play again.
function hold_still(player: PlayerHandle | null): () => void {
  if (!player) return () => {};
  player.pause();
  const pause = () => player.pause();
  player.addEventListener("play", pause);
  return () => player.removeEventListener("play", pause);
}

export function EditorView({ path, info, models, modelId, onModelId, onClose, projects, restored }: EditorViewProps) {
  const [transcriber] = useState(() => new Transcriber());
  const [loader] = useState(() => new PreviewLoader());
  const [presets] = useState(() => new PresetsStore());
  const t = useStore(transcriber);
  const { preview } = useStore(loader);
  const { downloaded } = useStore(models);

  const [style, setStyle] = useState<CaptionStyle>(() => restored?.style ?? DEFAULT_CAPTION_STYLE);
  const [tab, setTab] = useState<Tab>("transcript");
  const [language, setLanguage] = useState<string | null>(() => restored?.language ?? null);
  const [projectPath, setProjectPath] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [exportState, setExportState] = useState<ExportState>({ kind: "idle" });
  const [mode, setMode] = useState<ExportMode>(() => mode_for_duration(info.durationSec));
  const [player, setPlayer] = useState<PlayerHandle | null>(null);
  const running = useRef<AbortController | null>(null);
  const titleFocus = useFocusOnMount<HTMLHeadingElement>();
  useSpaceToggles(player ? () => player.toggle() : null);

  const fontsAsked = useRef(false);
  useEffect(() => {
    if (fontsAsked.current) return;
    fontsAsked.current = true;
    preload_caption_fonts();
  }, []);

  useEffect(() => {
    loader.follow(path);
    return () => loader.dispose();
  }, [loader, path]);

  // Runs for the first display and for each new path, model or language; the restored
  // words are taken once instead of a transcription.
  const restoredPending = useRef(restored != null);
  const lastTrigger = useRef<string | null>(null);
  useEffect(() => {
    const key = JSON.stringify([path, modelId, language]);
    if (key === lastTrigger.current) return;
    lastTrigger.current = key;
    setTab("transcript");
    if (restoredPending.current && restored) {
      restoredPending.current = false;
      transcriber.setWords(restored.words);
      return;
    }
    restoredPending.current = false;
    transcriber.start({ path, modelId, language });
  }, [path, modelId, language, restored, transcriber]);

  // The transcript's rows follow the player's frames themselves: a frame draws no more of
  // the editor than the rows it lights.
  const time = useMemo(() => (player ? player_time(player, CAPTION_FPS) : null), [player]);

  const src = preview.status === "ready" ? preview.src : null;
  const size = useMemo(() => export_size(info.width, info.height), [info.width, info.height]);
  const words = t.words;
  const phrases = useMemo(() => (words ? group_phrases(words) : []), [words]);
  const hasPhrases = phrases.length > 0;
  const transcribing = t.stage === "decoding" || t.stage === "loading" || t.stage === "transcribing";

  const onWords = useCallback((next: Word[]) => transcriber.setWords(next), [transcriber]);
  // The first frame at or after the time: a rounded-down frame would still show the line before.
  const onSeekMs = useCallback((ms: number) => player?.seekTo(Math.ceil((ms * CAPTION_FPS) / 1000)), [player]);
  const onStyle = useCallback((change: Partial<CaptionStyle>) => setStyle((s) => ({ ...s, ...change })), []);

  async function exportSubtitles(ext: "srt" | "vtt") {
    try {
      const chosen = await save_dialog({
        defaultPath: `${base_name(path)}.${ext}`,
        filters: [{ name: ext.toUpperCase(), extensions: [ext] }],
      });
      if (!chosen) return;
      await write_text_file(chosen, ext === "srt" ? to_srt(phrases) : to_vtt(phrases));
      setStatus(`Saved ${file_name(chosen)}`);
    } catch {
      // A failed dialog or write shows nothing; the last status stays.
    }
  }

  async function exportVideo() {
    let outputPath: string | null;
    try {
      outputPath = await save_dialog({
        defaultPath: await suggested_export_path(path),
        filters: [{ name: "MP4 video", extensions: ["mp4"] }],
      });
    } catch {
      return;
    }
    if (!outputPath) return;
    const controller = new AbortController();
    running.current = controller;
    const release = mode === "exact" ? hold_still(player) : () => {};
    setStatus(null);
    setExportState({ kind: "running", stage: "rendering", progress: 0 });
    const request = {
      sourcePath: path,
      outputPath,
      phrases,
      style,
      durationSec: info.durationSec,
      width: size.width,
      height: size.height,
      copyAudio: info.audioMp4Compatible,
    };
    try {
      const written =
        mode === "fast"
          ? await run_fast_export({
              ...request,
              onProgress: (progress, speed) => setExportState({ kind: "running", stage: "rendering", progress, speed }),
            })
          : await run_exact_export({
              ...request,
              signal: controller.signal,
              onProgress: (progress, stage) => setExportState({ kind: "running", stage, progress }),
            });
      setExportState({ kind: "idle" });
      setStatus(`Exported ${file_name(written)}`);
    } catch (err) {
      if (err instanceof ExportCancelled || String(err).includes("Cancelled")) {
        setExportState({ kind: "idle" });
        setStatus("Export cancelled.");
      } else {
        // A back-end failure arrives as its message text; an interface one reads "Error: …".
        setExportState({ kind: "error", message: String(err) });
      }
    } finally {
      release();
      if (running.current === controller) running.current = null;
    }
  }

  async function save(asNew: boolean) {
    if (!words) return;
    const request: SaveRequest = { videoPath: path, words, style, modelId, language };
    if (!asNew && projectPath) request.path = projectPath;
    try {
      const saved = await projects.saveAs(request);
      if (!saved) return;
      setProjectPath(saved);
      setStatus(`Saved ${file_name(saved)}`);
    } catch {
      // A failed save shows nothing; the last status stays.
    }
  }

  on_menu_events({
    "save-project": () => void save(false),
    "save-project-as": () => void save(true),
    "export-mp4": () => {
      if (!hasPhrases || running.current) return;
      setTab("export");
      void exportVideo();
    },
    "export-srt": () => {
      if (!hasPhrases) return;
      setTab("export");
      void exportSubtitles("srt");
    },
    "export-vtt": () => {
      if (!hasPhrases) return;
      setTab("export");
      void exportSubtitles("vtt");
    },
  });

  const frameStyle = {
    aspectRatio: `${size.width} / ${size.height}`,
    "--ar": size.width / size.height,
  } as CSSProperties;

  let transcript;
  if (words && words.length > 0) {
    transcript = <TranscriptEditor words={words} onChange={onWords} time={time} onSeekMs={onSeekMs} />;
  } else if (transcribing) {
    transcript = <TranscriptLoading transcriber={t} />;
  } else {
    transcript = (
      <p className="ws-placeholder">
        {t.stage === "done"
          ? "No speech was detected in this video."
          : t.stage === "cancelled"
            ? "Transcription cancelled."
            : "Your captions will appear here in a moment…"}
      </p>
    );
  }

  return (
    <div className="workspace">
      <header className="ws-header dt-editor-header" data-drag-region="">
        <div className="dt-header-side" data-drag-region="">
          <button type="button" className="btn ghost topbar-btn dt-back" title="Back to your videos" onClick={onClose}>
            <span className="dt-back-chevron" aria-hidden="true">
              ‹
            </span>
            Videos
          </button>
        </div>
        <div className="dt-header-doc" data-drag-region="">
          <h1 className="dt-editor-title" title={path} data-drag-region="" tabIndex={-1} {...titleFocus}>
            {base_name(path)}
          </h1>
          <div className="dt-editor-meta" data-drag-region="">
            {info.width}×{info.height} · {format_duration(info.durationSec)}
          </div>
        </div>
        <div className="dt-header-side dt-header-actions" data-drag-region="">
          <button
            type="button"
            className="btn ghost topbar-btn"
            title="Save this session so the corrected transcript can be reopened"
            disabled={!words || words.length === 0}
            onClick={() => void save(false)}
          >
            Save
          </button>
        </div>
      </header>
      <main className="ws-body">
        <section className="ws-preview" aria-label="Preview">
          <div className="preview-frame ws-frame" style={frameStyle}>
            {src ? (
              <CaptionPlayer
                ref={setPlayer}
                videoSrc={src}
                phrases={phrases}
                style={style}
                videoDurationSec={info.durationSec}
                width={size.width}
                height={size.height}
              />
            ) : (
              <PreviewNote preview={preview} formatName={info.formatName} />
            )}
          </div>
          <TranscriptionStatus transcriber={t} onCancel={() => void transcriber.cancel()} />
        </section>
        <div className="ws-panel">
          <TabList tabs={TABS} current={tab} onChange={setTab} idBase="ws" />
          <div className="ws-tabcontent" role="tabpanel" id={panel_id("ws")} aria-labelledby={tab_id("ws", tab)}>
            {tab === "transcript" ? (
              <>
                {transcript}
                <div className="panel ws-requality">
                  <div className="panel-title">Transcription</div>
                  <StyleField
                    label="Model"
                    control={
                      <select
                        aria-label="Model"
                        value={modelId}
                        disabled={transcribing}
                        onChange={(e) => onModelId(e.target.value)}
                      >
                        {downloaded.map((m) => (
                          <option key={m.id} value={m.id}>
                            {m.label}
                          </option>
                        ))}
                      </select>
                    }
                  />
                  <StyleField
                    label="Language"
                    control={
                      <LanguageSelect
                        aria-label="Language"
                        value={language}
                        onChange={setLanguage}
                        disabled={transcribing}
                      />
                    }
                  />
                  <button
                    type="button"
                    className="btn ghost"
                    disabled={transcribing}
                    onClick={() => transcriber.start({ path, modelId, language })}
                  >
                    Transcribe again
                  </button>
                </div>
              </>
            ) : null}
            {tab === "style" ? (
              <>
                <PresetsPanel presets={presets} style={style} onApply={setStyle} />
                <StylePanel style={style} onChange={onStyle} />
              </>
            ) : null}
            {tab === "export" ? (
              <ExportPanel
                mode={mode}
                onMode={setMode}
                exportState={exportState}
                status={status}
                hasPhrases={hasPhrases}
                phrases={phrases}
                durationSec={info.durationSec}
                style={style}
                audioMp4Compatible={info.audioMp4Compatible}
                onSubtitles={(ext) => void exportSubtitles(ext)}
                onVideo={() => void exportVideo()}
                onCancel={() => running.current?.abort()}
              />
            ) : null}
          </div>
        </div>
      </main>
    </div>
  );
}
