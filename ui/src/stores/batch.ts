// The batch queue: videos lined up to be probed, transcribed and exported one after another
// beside their sources, with no dialog. The run goes on whichever screen shows.

import type { CaptionStyle } from "../captions/style";
import { group_phrases } from "../captions/timing";
import { new_run_id } from "../ipc";
import { is_cancelled } from "../ipc/errors";
import { describe_failure } from "../ipc/failure";
import { suggested_export_path } from "../ipc/export";
import { probe_media } from "../ipc/media";
import { cancel_transcription, transcribe } from "../ipc/transcription";
import { file_name } from "./file_names";
import { StateHolder } from "./state";
import { run_video_export } from "./video_export";

export type BatchJobStatus =
  "queued" | "reading" | "transcribing" | "exporting" | "done" | "failed" | "cancelled" | "skipped";

export const JOB_STATUS_LABELS: Record<BatchJobStatus, string> = {
  queued: "Waiting",
  reading: "Reading…",
  transcribing: "Transcribing…",
  exporting: "Exporting…",
  done: "Done",
  failed: "Failed",
  cancelled: "Cancelled",
  skipped: "Skipped",
};

const ACTIVE: readonly BatchJobStatus[] = ["reading", "transcribing", "exporting"];
const FINISHED: readonly BatchJobStatus[] = ["done", "failed", "cancelled", "skipped"];

export function is_active(status: BatchJobStatus): boolean {
  return ACTIVE.includes(status);
}

export function is_finished(status: BatchJobStatus): boolean {
  return FINISHED.includes(status);
}

export interface BatchJob {
  id: string;
  path: string;
  name: string;
  status: BatchJobStatus;
  progress: number;
  error: string | null;
  // The machine's own words behind a failure's text, for its details line.
  errorDetails: string | null;
  outputPath: string | null;
  wordCount: number;
}

export interface BatchSettings {
  modelId: string;
  language: string | null;
  style: CaptionStyle;
}

export interface BatchCounts {
  total: number;
  queued: number;
  done: number;
  failed: number;
  skipped: number;
}

export interface BatchState {
  jobs: BatchJob[];
  running: boolean;
  counts: BatchCounts;
}

// Ids grow for the whole life of the page, so a removed job's id is never reused.
let nextJobId = 0;

function count(jobs: readonly BatchJob[]): BatchCounts {
  const n = (s: BatchJobStatus) => jobs.filter((j) => j.status === s).length;
  return { total: jobs.length, queued: n("queued"), done: n("done"), failed: n("failed"), skipped: n("skipped") };
}

// A job that ends early with a status of its own (skipped), not a failure.
class JobEnded {
  constructor(readonly patch: Partial<BatchJob>) {}
}

export class BatchQueue extends StateHolder<BatchState> {
  private stopRequested = false;
  private cancelled = new Set<string>();
  // The job being worked on, its export's abort and its transcription's run while it runs.
  private working: { id: string; abort: AbortController; transcription: string | null } | null = null;
  // The latest run, settled once it has ended.
  private run: Promise<void> = Promise.resolve();

  constructor() {
    super({ jobs: [], running: false, counts: count([]) });
  }

  private setJobs(jobs: BatchJob[]): void {
    this.setState({ jobs, counts: count(jobs) });
  }

  private patch(id: string, changes: Partial<BatchJob>): void {
    const jobs = this.getState().jobs;
    if (!jobs.some((j) => j.id === id)) return;
    this.setJobs(jobs.map((j) => (j.id === id ? { ...j, ...changes } : j)));
  }

  // Paths already held by a job are left out; within one call a path may come twice.
  add(paths: readonly string[]): void {
    const held = new Set(this.getState().jobs.map((j) => j.path));
    const fresh = paths
      .filter((p) => !held.has(p))
      .map<BatchJob>((path) => ({
        id: `job-${nextJobId++}`,
        path,
        name: file_name(path),
        status: "queued",
        progress: 0,
        error: null,
        errorDetails: null,
        outputPath: null,
        wordCount: 0,
      }));
    if (fresh.length > 0) this.setJobs([...this.getState().jobs, ...fresh]);
  }

  remove(id: string): void {
    this.setJobs(this.getState().jobs.filter((j) => j.id !== id));
  }

  clearFinished(): void {
    this.setJobs(this.getState().jobs.filter((j) => !is_finished(j.status)));
  }

  cancelJob(id: string): void {
    this.cancelled.add(id);
    const job = this.getState().jobs.find((j) => j.id === id);
    if (job && (job.status === "queued" || job.status === "reading")) this.patch(id, { status: "cancelled" });
    if (this.working?.id === id) this.stopWorking();
  }

  // Settles once the job being worked on has ended (an export stops at its next frame and
  // leaves no partial file) and the run with it.
  stop(): Promise<void> {
    this.stopRequested = true;
    this.stopWorking();
    return this.run;
  }

  // Stops the current job in whatever stage it is.
  private stopWorking(): void {
    if (!this.working) return;
    this.working.abort.abort();
    if (this.working.transcription) cancel_transcription(this.working.transcription).catch(() => {});
  }

  start(settings: BatchSettings): Promise<void> {
    if (this.getState().running) return Promise.resolve();
    this.run = this.runQueued(settings);
    return this.run;
  }

  private async runQueued(settings: BatchSettings): Promise<void> {
    this.stopRequested = false;
    this.cancelled = new Set();
    this.setState({ running: true });
    try {
      while (!this.stopRequested) {
        const job = this.getState().jobs.find((j) => j.status === "queued");
        if (!job) break;
        if (this.cancelled.has(job.id)) {
          this.patch(job.id, { status: "cancelled" });
          continue;
        }
        const abort = new AbortController();
        this.working = { id: job.id, abort, transcription: null };
        try {
          this.patch(job.id, await this.runJob(job, settings, abort.signal));
        } catch (err) {
          if (err instanceof JobEnded) {
            this.patch(job.id, err.patch);
          } else if (is_cancelled(err) || this.cancelled.has(job.id)) {
            this.patch(job.id, { status: "cancelled", error: null });
          } else {
            const stage = this.getState().jobs.find((j) => j.id === job.id)?.status;
            const { text, details } = describe_failure(err, stage === "exporting" ? "The export" : "The transcription");
            this.patch(job.id, { status: "failed", error: text, errorDetails: details });
          }
        } finally {
          this.working = null;
        }
      }
    } finally {
      this.stopRequested = false;
      this.setState({ running: false });
    }
  }

  // One job from probe to export; resolves to its finished state, or throws how it ended.
  private async runJob(job: BatchJob, settings: BatchSettings, signal: AbortSignal): Promise<Partial<BatchJob>> {
    this.patch(job.id, { status: "reading", progress: 0, error: null, errorDetails: null });
    const info = await probe_media(job.path);
    const stopped = () => this.stopRequested || this.cancelled.has(job.id);
    // Cancelled while it was read: nothing more is started for it.
    if (stopped()) throw new JobEnded({ status: "cancelled", error: null });
    if (!info.hasAudio) throw new JobEnded({ status: "skipped", error: "No audio track to transcribe." });

    this.patch(job.id, { status: "transcribing", progress: 0 });
    const runId = new_run_id();
    if (this.working?.id === job.id) this.working.transcription = runId;
    const words = await transcribe(
      { path: job.path, modelId: settings.modelId, language: settings.language },
      (m) => {
        if (m.kind === "decoding") this.patch(job.id, { progress: 0.1 * (m.progress ?? 0) });
        else if (m.kind === "transcribing") this.patch(job.id, { progress: 0.1 + 0.9 * (m.progress ?? 0) });
      },
      runId,
    );
    if (this.working?.id === job.id) this.working.transcription = null;
    if (words.length === 0) throw new JobEnded({ status: "skipped", error: "No speech was detected." });

    this.patch(job.id, { wordCount: words.length });
    if (stopped()) throw new JobEnded({ status: "cancelled", error: null });

    this.patch(job.id, { status: "exporting", progress: 0 });
    const outputPath = await suggested_export_path(job.path);
    const written = await run_video_export({
      sourcePath: job.path,
      info,
      outputPath,
      phrases: group_phrases(words),
      style: settings.style,
      mode: "exact",
      signal,
      onProgress: ({ progress }) => this.patch(job.id, { progress }),
    });
    return { status: "done", progress: 1, outputPath: written, error: null };
  }
}
