// The workspace for one open video: the captioned preview, and the transcript, style and
// export tabs. It transcribes the video (or takes a reopened project's words), keeps the
// phrases and the preview in step with every correction, saves projects and exports.

import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { preload_caption_fonts, type CaptionStyle } from "../../captions/style";
import { group_phrases, type Word } from "../../captions/timing";
import type { EditorSession } from "../../stores/editor_session";
import type { ModelsStore } from "../../stores/models";
import type { PresetsStore } from "../../stores/presets";
import { PreviewLoader } from "../../stores/preview_loader";
import { useStore } from "../../stores/state";
import { CAPTION_FPS, CaptionPlayer, type PlayerHandle } from "../preview";
import { ModelSelect } from "../models/ModelSelect";
import { LanguageSelect } from "../app/LanguageSelect";
import { useFocusOnMount, useSpaceToggles } from "../app/keyboard";
import { useMenuEvents } from "../app/menu_events";
import { PresetsPanel, StyleField, StylePanel } from "../style";
import { ExportPanel } from "./ExportPanel";
import { base_name } from "../../stores/file_names";
import { format_duration } from "./duration";
import { PreviewNote } from "./PreviewNote";
import { panel_id, tab_id, TabList } from "./TabList";
import { TranscriptEditor } from "./TranscriptEditor";
import { TranscriptionStatus } from "./TranscriptionStatus";
import { TranscriptLoading } from "./TranscriptLoading";
import { useTranscriptionAnnouncements } from "./transcription_announcements";
import { player_time } from "./time_source";
import { describe_failure, type Failure } from "../../ipc/failure";
import { FailureNote } from "../app/FailureNote";
import "./editor.css";

// A failed transcription in the transcript's place, with the ways on.
function TranscriptionFailure({
  failure,
  onTryAgain,
  onOpenModels,
}: {
  failure: Failure;
  onTryAgain: () => void;
  onOpenModels: () => void;
}) {
  return (
    // Heard through the page's live region, with the transcription's other ends.
    <FailureNote failure={failure} className="warn small ws-failure" alert={false}>
      <button type="button" className="btn" onClick={onTryAgain}>
        Try again
      </button>
      {failure.model && (
        <button type="button" className="btn" onClick={onOpenModels}>
          Open the model list
        </button>
      )}
    </FailureNote>
  );
}

export interface EditorViewProps {
  session: EditorSession;
  models: ModelsStore;
  presets: PresetsStore;
  // The editor's pick is also the app's choice for the next video.
  onModelId: (id: string) => void;
  onClose: () => void;
  // Leaves for the model list in Settings.
  onOpenModels: () => void;
  // A failure of an action taken from the editor's menu (opening another file), and its dismissal.
  error?: string | null;
  onDismissError?: () => void;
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

export function EditorView(props: EditorViewProps) {
  const { session, models, presets, onModelId, onClose, onOpenModels } = props;
  const { path, info } = session;
  const [loader] = useState(() => new PreviewLoader());
  const t = useStore(session.transcriber);
  const s = useStore(session);
  const { preview } = useStore(loader);

  const [tab, setTab] = useState<Tab>("transcript");
  const [player, setPlayer] = useState<PlayerHandle | null>(null);
  const titleFocus = useFocusOnMount<HTMLHeadingElement>();
  useTranscriptionAnnouncements(t);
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

  // The first display takes the restored words or transcribes.
  useEffect(() => session.begin(), [session]);
  // Each new transcription shows the transcript tab, and so does its failure, which stands there.
  const lastStart = useRef(t.stage);
  useEffect(() => {
    const began = t.stage === "decoding" || t.stage === "error";
    if (began && lastStart.current !== t.stage) setTab("transcript");
    lastStart.current = t.stage;
  }, [t.stage]);

  // The transcript's rows follow the player's frames themselves: a frame draws no more of
  // the editor than the rows it lights.
  const time = useMemo(() => (player ? player_time(player, CAPTION_FPS) : null), [player]);
  const exactRunning = s.exportState.kind === "running" && s.exportMode === "exact";
  useEffect(() => (exactRunning ? hold_still(player) : undefined), [exactRunning, player]);

  const src = preview.status === "ready" ? preview.src : null;
  const size = useMemo(() => session.exportSize, [session]);
  const words = s.words;
  const style = s.style;
  const phrases = useMemo(() => (words ? group_phrases(words) : []), [words]);
  const hasPhrases = phrases.length > 0;
  const transcribing = t.stage === "decoding" || t.stage === "loading" || t.stage === "transcribing";

  const onWords = useCallback((next: Word[]) => session.setWords(next), [session]);
  const onOpenEdit = useCallback((commit: (() => void) | null) => session.holdOpenEdit(commit), [session]);
  // The first frame at or after the time: a rounded-down frame would still show the line before.
  const onSeekMs = useCallback((ms: number) => player?.seekTo(Math.ceil((ms * CAPTION_FPS) / 1000)), [player]);
  const onStyle = useCallback((change: Partial<CaptionStyle>) => session.changeStyle(change), [session]);
  const onPreset = useCallback((next: CaptionStyle) => session.replaceStyle(next), [session]);

  async function chooseModel(id: string) {
    if (id === s.modelId || !(await session.confirmRetranscribe())) return;
    session.setModel(id);
    onModelId(id);
  }
  async function chooseLanguage(language: string | null) {
    if (await session.confirmRetranscribe()) session.setLanguage(language);
  }
  async function transcribeAgain() {
    if (await session.confirmRetranscribe()) session.transcribe();
  }

  useMenuEvents({
    "save-project": () => void session.save(false),
    "save-project-as": () => void session.save(true),
    "export-mp4": () => {
      if (!hasPhrases || s.videoExportBusy) return;
      setTab("export");
      void session.exportVideo();
    },
    "export-srt": () => {
      if (!hasPhrases) return;
      setTab("export");
      void session.exportSubtitles("srt");
    },
    "export-vtt": () => {
      if (!hasPhrases) return;
      setTab("export");
      void session.exportSubtitles("vtt");
    },
  });

  const frameStyle = {
    aspectRatio: `${size.width} / ${size.height}`,
    "--ar": size.width / size.height,
  } as CSSProperties;

  let transcript;
  if (words && words.length > 0) {
    transcript = (
      <TranscriptEditor words={words} onChange={onWords} time={time} onSeekMs={onSeekMs} onOpenEdit={onOpenEdit} />
    );
  } else if (transcribing) {
    transcript = <TranscriptLoading transcriber={t} />;
  } else if (t.stage === "error") {
    transcript = null;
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
            disabled={!words || words.length === 0 || s.saving}
            onClick={() => void session.save(false)}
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
          <TranscriptionStatus transcriber={t} onCancel={() => void session.transcriber.cancel()} />
        </section>
        <div className="ws-panel">
          {props.error ? (
            <FailureNote className="warn small ws-notice" failure={describe_failure(props.error, "The file")}>
              <button type="button" className="btn" onClick={props.onDismissError}>
                Dismiss
              </button>
            </FailureNote>
          ) : null}
          <TabList tabs={TABS} current={tab} onChange={setTab} idBase="ws" />
          <div className="ws-tabcontent" role="tabpanel" id={panel_id("ws")} aria-labelledby={tab_id("ws", tab)}>
            {tab === "transcript" ? (
              <>
                {t.stage === "error" && (
                  <TranscriptionFailure
                    failure={describe_failure(t.error, "The transcription")}
                    onTryAgain={() => void transcribeAgain()}
                    onOpenModels={onOpenModels}
                  />
                )}
                {transcript}
                <div className="panel ws-requality">
                  <div className="panel-title">Transcription</div>
                  <StyleField
                    label="Model"
                    control={
                      <ModelSelect
                        aria-label="Model"
                        models={models}
                        value={s.modelId}
                        disabled={transcribing}
                        onChange={(id) => void chooseModel(id)}
                      />
                    }
                  />
                  <StyleField
                    label="Language"
                    control={
                      <LanguageSelect
                        aria-label="Language"
                        value={s.language}
                        onChange={(l) => void chooseLanguage(l)}
                        disabled={transcribing}
                      />
                    }
                  />
                  <button
                    type="button"
                    className="btn ghost"
                    disabled={transcribing}
                    onClick={() => void transcribeAgain()}
                  >
                    Transcribe again
                  </button>
                </div>
              </>
            ) : null}
            {tab === "style" ? (
              <>
                <PresetsPanel presets={presets} style={style} onApply={onPreset} />
                <StylePanel style={style} onChange={onStyle} />
              </>
            ) : null}
            {tab === "export" ? (
              <ExportPanel
                mode={s.exportMode}
                onMode={(m) => session.setExportMode(m)}
                exportState={s.exportState}
                videoExportBusy={s.videoExportBusy}
                status={s.status}
                fileError={s.fileError}
                hasPhrases={hasPhrases}
                phrases={phrases}
                durationSec={info.durationSec}
                style={style}
                audioMp4Compatible={info.audioMp4Compatible}
                onSubtitles={(ext) => void session.exportSubtitles(ext)}
                onVideo={() => void session.exportVideo()}
                onCancel={() => session.cancelExport()}
              />
            ) : null}
          </div>
        </div>
      </main>
    </div>
  );
}
