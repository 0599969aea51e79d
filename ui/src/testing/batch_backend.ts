// The back-end commands a batch run makes, answered from tables the test can change.
import type { BatchJob } from "../stores/batch";
import { type BackendCall, install_fake_backend } from "./fake_backend";
import { type Deferred, deferred } from "./deferred";
import { PUSHES_IN_FLIGHT } from "./export_plan";

export const WORDS = [
  { text: "hello", start: 0, end: 0.4 },
  { text: "there", start: 0.4, end: 0.8 },
];
export const MEDIA = { width: 64, height: 36, durationSec: 0.1, hasAudio: true, audioMp4Compatible: true };

// A back end for the batch queue whose answers per video can be changed, or held back until
// the test lets them go ("probe <path>", "transcribe <path>", "push <export job id>").
export function batch_backend(extra: Record<string, (call: BackendCall) => unknown> = {}) {
  const media: Record<string, object | string> = {};
  const words: Record<string, unknown> = {};
  const held: Record<string, Deferred<unknown>> = {};
  let jobs = 0;
  const outputs = new Map<string, string>();
  const be = install_fake_backend({
    probe_media: async ({ args }) => {
      const path = args.path as string;
      if (held[`probe ${path}`]) await held[`probe ${path}`].promise;
      const m = media[path] ?? MEDIA;
      if (typeof m === "string") throw m;
      return m;
    },
    transcribe: async ({ args }) => {
      const path = args.path as string;
      if (held[`transcribe ${path}`]) await held[`transcribe ${path}`].promise;
      const w = words[path] ?? WORDS;
      if (typeof w === "string") throw w;
      return w;
    },
    suggested_export_path: ({ args }) => (args.sourcePath as string).replace(/\.[^./]*$/, "") + "-captioned.mp4",
    // More frames than travel at once, so a cancel can come between two.
    export_plan: () => ({ totalFrames: 6, fps: 30, bitrate: 2_000_000, pushesInFlight: PUSHES_IN_FLIGHT }),
    export_start: ({ args }) => {
      const id = `export-${jobs++}`;
      outputs.set(id, (args.request as { outputPath: string }).outputPath);
      return { jobId: id, totalFrames: 6 };
    },
    export_push_frame: async ({ headers }) => {
      const key = `push ${headers!["x-job-id"]}`;
      if (held[key]) await held[key].promise;
      return { framesWritten: 1, accepting: true };
    },
    export_finish: ({ args }) => outputs.get(args.jobId as string),
    export_cancel: () => null,
    cancel_transcription: () => null,
    ...extra,
  });
  const hold = (key: string) => (held[key] = deferred());
  const of = (cmd: string) => be.calls.filter((c: BackendCall) => c.cmd === cmd);
  return { ...be, media, words, hold, of };
}

// One job of the queue as a row shows it.
export function batch_job(name: string, status: BatchJob["status"], more: Partial<BatchJob> = {}): BatchJob {
  return {
    id: name,
    path: `/v/${name}`,
    name,
    status,
    progress: 0,
    error: null,
    errorDetails: null,
    outputPath: null,
    wordCount: 0,
    ...more,
  };
}
