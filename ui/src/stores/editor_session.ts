// The one owner of an open video's editing state: its words, style and language, the
// project file it was saved to and whether that file holds the work, the running
// transcription and video export, and the questions asked before work would be lost.
// The editor lays it out and calls it; the app creates one per opened document.

import { mode_for_duration, type ExportMode } from "../captions/ass";
import { export_size } from "../captions/render";
import { DEFAULT_CAPTION_STYLE, type CaptionStyle } from "../captions/style";
import { to_srt, to_vtt } from "../captions/subtitles";
import { group_phrases, type Word } from "../captions/timing";
import { save_dialog, write_text_file } from "../ipc";
import { suggested_export_path } from "../ipc/export";
import { is_cancelled } from "../ipc/errors";
import { describe_failure, type Failure } from "../ipc/failure";
import type { MediaInfo } from "../ipc/media";
import { base_name, file_name } from "./file_names";
import { time_stamp, type ProjectsStore, type RestoredSession } from "./projects";
import { StateHolder } from "./state";
import { Transcriber } from "./transcriber";
import { run_video_export, type ExportProgress } from "./video_export";

export type ExportState =
  { kind: "idle" } | ({ kind: "running" } & ExportProgress) | { kind: "error"; failure: Failure };

export type Question = "leave" | "retranscribe" | "stop-export";
// Where the user goes when the editor is left: its questions say so.
export type LeavePurpose = "close" | "open" | "settings" | "restart";
export type Answer = "cancel" | "discard" | "save" | "transcribe" | "stop";

export interface EditorSessionState {
  // None until a transcription or the restored project provides them.
  words: Word[] | null;
  style: CaptionStyle;
  language: string | null;
  // The session's own model: the app's choice when it opened, then only the editor's menu.
  modelId: string;
  // The project file the work was opened from or last saved to.
  projectPath: string | null;
  // The last confirmation shown in the export tab, and the last failed file write or save.
  status: string | null;
  fileError: Failure | null;
  exportState: ExportState;
  exportMode: ExportMode;
  // From the press on, until the export ends or its dialog is cancelled.
  videoExportBusy: boolean;
  saving: boolean;
  question: Question | null;
  // Where the leave being asked about goes.
  leaveFor: LeavePurpose;
}

// What a project file holds of the work.
interface Work {
  words: Word[] | null;
  style: CaptionStyle;
  language: string | null;
}

function same_words(a: readonly Word[] | null, b: readonly Word[] | null): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  return a.every((w, i) => w.text === b[i].text && w.start === b[i].start && w.end === b[i].end);
}

function same_style(a: CaptionStyle, b: CaptionStyle): boolean {
  return (Object.keys(DEFAULT_CAPTION_STYLE) as (keyof CaptionStyle)[]).every(
    (k) => JSON.stringify(a[k]) === JSON.stringify(b[k]),
  );
}

let nextSessionId = 1;

export class EditorSession extends StateHolder<EditorSessionState> {
  readonly id = nextSessionId++;
  readonly transcriber = new Transcriber();
  private begun = false;
  private disposed = false;
  // The words the latest transcription delivered: a correction is any departure from them.
  private transcribed: Word[] | null = null;
  // What the project file holds: the restored project, or the last save.
  private inFile: Work | null;
  // When the work was first saved: the opened project's, kept by every save.
  private createdAt: string | null;
  private openEdit: (() => void) | null = null;
  private running: AbortController | null = null;
  // The running video export, settled once it has ended and its partial file is gone.
  private exporting: Promise<void> | null = null;
  private answer: ((a: Answer) => void) | null = null;
  private readonly unfollowTranscriber: () => void;

  constructor(
    readonly path: string,
    readonly info: MediaInfo,
    private readonly projects: ProjectsStore,
    modelId: string,
    readonly restored: RestoredSession | null = null,
  ) {
    super({
      words: null,
      style: restored?.style ?? DEFAULT_CAPTION_STYLE,
      language: restored?.language ?? null,
      modelId,
      projectPath: restored?.projectPath ?? null,
      status: null,
      fileError: null,
      exportState: { kind: "idle" },
      exportMode: mode_for_duration(info.durationSec),
      videoExportBusy: false,
      saving: false,
      question: null,
      leaveFor: "close",
    });
    this.inFile = restored ? { words: restored.words, style: restored.style, language: restored.language } : null;
    this.createdAt = restored?.createdAt ?? null;
    this.unfollowTranscriber = this.transcriber.subscribe(() => this.takeTranscribedWords());
  }

  get exportSize() {
    return export_size(this.info.width, this.info.height);
  }

  // The first display takes the restored words or transcribes; later calls do nothing.
  begin(): void {
    if (this.begun) return;
    this.begun = true;
    if (this.restored) this.setState({ words: this.restored.words });
    else this.transcribe();
  }

  // The words shown stay until the new run delivers its own; a failure leaves them.
  transcribe(): void {
    if (this.disposed) return;
    const { modelId, language } = this.getState();
    this.transcriber.start({ path: this.path, modelId, language });
  }

  // Only the editor's own menu calls this, after its question: no other screen's choice
  // reaches the session's words.
  setModel(modelId: string): void {
    if (modelId === this.getState().modelId) return;
    this.setState({ modelId });
    this.transcribe();
  }

  setLanguage(language: string | null): void {
    if (language === this.getState().language) return;
    this.setState({ language });
    this.transcribe();
  }

  private takeTranscribedWords(): void {
    const { words } = this.transcriber.getState();
    if (!words || words === this.transcribed) return;
    this.transcribed = words;
    this.setState({ words });
  }

  get transcribing(): boolean {
    const { stage } = this.transcriber.getState();
    return stage === "decoding" || stage === "loading" || stage === "transcribing";
  }

  setWords(words: Word[]): void {
    this.setState({ words });
  }

  changeStyle(change: Partial<CaptionStyle>): void {
    this.setState({ style: { ...this.getState().style, ...change } });
  }

  replaceStyle(style: CaptionStyle): void {
    this.setState({ style });
  }

  setExportMode(exportMode: ExportMode): void {
    if (!this.getState().videoExportBusy) this.setState({ exportMode });
  }

  // The transcript's open line edit registers how to commit it; every save, export and
  // leaving commits it first, so they read the words as the user sees them.
  holdOpenEdit(commit: (() => void) | null): void {
    this.openEdit = commit;
  }

  commitOpenEdit(): void {
    const commit = this.openEdit;
    this.openEdit = null;
    commit?.();
  }

  // Words that differ from what the latest transcription gave; restored words may hold
  // corrections of an earlier session, so they count as corrected.
  hasCorrections(): boolean {
    const { words } = this.getState();
    if (!words || words.length === 0) return false;
    return this.transcribed ? !same_words(words, this.transcribed) : this.restored != null;
  }

  // Whether leaving now would lose work: with a project file, anything it does not hold;
  // without one, any correction or style change.
  hasUnsavedWork(): boolean {
    this.commitOpenEdit();
    const { words, style, language } = this.getState();
    if (words === null) return false;
    if (this.inFile) {
      const f = this.inFile;
      return !same_words(words, f.words) || !same_style(style, f.style) || language !== f.language;
    }
    return this.hasCorrections() || !same_style(style, DEFAULT_CAPTION_STYLE);
  }

  // Asks one question; a question still open is answered "cancel" first.
  ask(question: Question): Promise<Answer> {
    this.answer?.("cancel");
    return new Promise<Answer>((resolve) => {
      this.answer = (a) => {
        if (this.answer === null) return;
        this.answer = null;
        this.setState({ question: null });
        resolve(a);
      };
      this.setState({ question });
    });
  }

  reply(answer: Answer): void {
    this.answer?.(answer);
  }

  // True when the editor may go: nothing unsaved, discarded, or saved now.
  async confirmLeave(purpose: LeavePurpose = "close"): Promise<boolean> {
    if (!this.hasUnsavedWork()) return true;
    this.setState({ leaveFor: purpose });
    const answer = await this.ask("leave");
    if (answer === "discard") return true;
    if (answer === "save") return this.save(false);
    return false;
  }

  get exportRunning(): boolean {
    return this.exporting !== null;
  }

  // The one way out of the editor, whatever leads there: unsaved work asks, then a running
  // export asks whether to stop it; nothing is stopped until every answer says go. True
  // once the session has gone: its work is cancelled and its export's partial file removed.
  async leave(purpose: LeavePurpose = "close"): Promise<boolean> {
    if (!(await this.mayLeave(purpose))) return false;
    await this.dispose();
    return true;
  }

  // The questions alone, for a leave whose other questions come before anything stops.
  async mayLeave(purpose: LeavePurpose = "close"): Promise<boolean> {
    if (!(await this.confirmLeave(purpose))) return false;
    if (!this.exporting) return true;
    this.setState({ leaveFor: purpose });
    return (await this.ask("stop-export")) === "stop";
  }

  // Ends the session's work without asking: the transcription is cancelled, the export
  // aborted (which removes its partial file) and awaited, and nothing starts afterwards.
  async dispose(): Promise<void> {
    if (!this.disposed) {
      this.disposed = true;
      this.reply("cancel");
      this.unfollowTranscriber();
      if (this.transcribing) void this.transcriber.cancel();
      this.cancelExport();
    }
    await this.exporting;
  }

  // True when a new transcription may replace the words.
  async confirmRetranscribe(): Promise<boolean> {
    this.commitOpenEdit();
    if (!this.hasCorrections()) return true;
    return (await this.ask("retranscribe")) === "transcribe";
  }

  // True when the work is now in a project file. One save at a time: a second press while
  // the first is still choosing its file does nothing.
  async save(asNew: boolean): Promise<boolean> {
    this.commitOpenEdit();
    const { words, style, language, modelId, projectPath, saving } = this.getState();
    if (!words || saving) return false;
    this.setState({ saving: true, fileError: null });
    const createdAt = this.createdAt ?? time_stamp();
    try {
      const saved = await this.projects.saveAs({
        createdAt,
        videoPath: this.path,
        words,
        style,
        modelId,
        language,
        path: asNew ? null : projectPath,
      });
      if (!saved) return false;
      this.inFile = { words, style, language };
      this.createdAt = createdAt;
      this.setState({ projectPath: saved, status: `Saved ${file_name(saved)}`, fileError: null });
      return true;
    } catch (err) {
      this.setState({ fileError: describe_failure(err, "The project") });
      return false;
    } finally {
      this.setState({ saving: false });
    }
  }

  private phrases() {
    const { words } = this.getState();
    return words ? group_phrases(words) : [];
  }

  async exportSubtitles(ext: "srt" | "vtt"): Promise<void> {
    this.commitOpenEdit();
    const phrases = this.phrases();
    if (phrases.length === 0) return;
    this.setState({ fileError: null });
    try {
      const chosen = await save_dialog({
        defaultPath: `${base_name(this.path)}.${ext}`,
        filters: [{ name: ext.toUpperCase(), extensions: [ext] }],
      });
      if (!chosen) return;
      await write_text_file(chosen, ext === "srt" ? to_srt(phrases) : to_vtt(phrases));
      this.setState({ status: `Saved ${file_name(chosen)}`, fileError: null });
    } catch (err) {
      this.setState({ fileError: describe_failure(err, "The subtitle file") });
    }
  }

  async exportVideo(): Promise<void> {
    this.commitOpenEdit();
    const phrases = this.phrases();
    if (phrases.length === 0 || this.getState().videoExportBusy) return;
    this.setState({ videoExportBusy: true });
    try {
      let outputPath: string | null;
      try {
        outputPath = await save_dialog({
          defaultPath: await suggested_export_path(this.path),
          filters: [{ name: "MP4 video", extensions: ["mp4"] }],
        });
      } catch {
        return;
      }
      if (!outputPath || this.disposed) return;
      this.exporting = this.runVideoExport(outputPath, phrases);
      await this.exporting;
    } finally {
      this.setState({ videoExportBusy: false });
    }
  }

  private async runVideoExport(outputPath: string, phrases: ReturnType<typeof group_phrases>): Promise<void> {
    const controller = new AbortController();
    this.running = controller;
    // The export shows as running from its first report, sent once its start is on its way.
    this.setState({ status: null, fileError: null });
    const { style, exportMode } = this.getState();
    try {
      const written = await run_video_export({
        sourcePath: this.path,
        info: this.info,
        outputPath,
        phrases,
        style,
        mode: exportMode,
        signal: controller.signal,
        onProgress: (progress) => this.setState({ exportState: { kind: "running", ...progress } }),
      });
      this.setState({ exportState: { kind: "idle" }, status: `Exported ${file_name(written)}` });
    } catch (err) {
      if (is_cancelled(err)) {
        this.setState({ exportState: { kind: "idle" }, status: "Export cancelled." });
      } else {
        this.setState({ exportState: { kind: "error", failure: describe_failure(err, "The export") } });
      }
    } finally {
      if (this.running === controller) this.running = null;
      this.exporting = null;
    }
  }

  cancelExport(): void {
    this.running?.abort();
  }
}
