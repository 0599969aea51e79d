import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { set_transport } from "../ipc";
import { DEFAULT_CAPTION_STYLE } from "../captions/style";
import { PUSHES_IN_FLIGHT } from "../testing/export_plan";
import { MEDIA, batch_backend as backend } from "../testing/batch_backend";
import { install_fake_canvas } from "../testing/fake_canvas";
import { type BatchJob, BatchQueue } from "./batch";

const SETTINGS = { modelId: "base", language: "en", style: DEFAULT_CAPTION_STYLE };
function job(q: BatchQueue, path: string): BatchJob {
  const j = q.getState().jobs.find((x) => x.path === path);
  if (!j) throw new Error(`no job for ${path}`);
  return j;
}

// Generous on a busy machine: the run moves on within a few ticks when nothing is wrong.
const until = (check: () => void) => vi.waitFor(check, { timeout: 10_000 });

const statuses = (q: BatchQueue) => q.getState().jobs.map((j) => j.status);

beforeEach(() => install_fake_canvas());
afterEach(() => {
  vi.unstubAllGlobals();
  set_transport(null);
});

describe("adding, removing and clearing", () => {
  it("adds new paths in order, skips held ones in any status, keeps a repeat within one call", () => {
    const q = new BatchQueue();
    q.add(["/v/a.mp4", "/v/b.mov"]);
    q.cancelJob(job(q, "/v/b.mov").id);
    q.add(["/v/b.mov", "/v/a.mp4", "/w/c.mkv", "/w/c.mkv"]);
    const jobs = q.getState().jobs;
    expect(jobs.map((j) => [j.path, j.name, j.status])).toEqual([
      ["/v/a.mp4", "a.mp4", "queued"],
      ["/v/b.mov", "b.mov", "cancelled"],
      ["/w/c.mkv", "c.mkv", "queued"],
      ["/w/c.mkv", "c.mkv", "queued"],
    ]);
    expect(jobs[0]).toMatchObject({ progress: 0, error: null, outputPath: null, wordCount: 0 });
    const ids = jobs.map((j) => Number(j.id.replace(/^job-/, "")));
    expect(ids.every(Number.isInteger)).toBe(true);
    expect(ids.slice(1).map((n, i) => n - ids[i])).toEqual([1, 1, 1]);

    // Ids keep growing across queues and after removal.
    q.remove(jobs[0].id);
    const other = new BatchQueue();
    other.add(["/v/a.mp4"]);
    expect(Number(other.getState().jobs[0].id.slice(4))).toBe(ids[3] + 1);
    expect(q.getState().counts).toEqual({ total: 3, queued: 2, done: 0, failed: 0, skipped: 0 });

    q.clearFinished();
    expect(statuses(q)).toEqual(["queued", "queued"]);
  });
});

describe("a run", () => {
  it("works through every job: skipped, failed, done beside each source; the run goes on", async () => {
    const be = backend();
    be.media["/v/silent.mp4"] = { ...MEDIA, hasAudio: false };
    be.words["/v/quiet.mp4"] = [];
    be.media["/v/gone.mp4"] = "File not found: /v/gone.mp4";
    be.words["/v/noaudio.mp4"] = "This video has no audio track, so there's nothing to transcribe.";
    be.media["/b/talk.mp4"] = { ...MEDIA, width: 4000, height: 100, audioMp4Compatible: false };
    const q = new BatchQueue();
    const paths = ["/a/talk.mp4", "/v/silent.mp4", "/v/quiet.mp4", "/v/gone.mp4", "/v/noaudio.mp4", "/b/talk.mp4"];
    q.add(paths);
    await q.start(SETTINGS);

    expect(q.getState().running).toBe(false);
    expect(q.getState().jobs.map((j) => [j.status, j.error, j.outputPath, j.wordCount])).toEqual([
      ["done", null, "/a/talk-captioned.mp4", 2],
      ["skipped", "No audio track to transcribe.", null, 0],
      ["skipped", "No speech was detected.", null, 0],
      ["failed", "“gone.mp4” is no longer there: it may have been moved or deleted.", null, 0],
      ["failed", "This video has no audio track, so there's nothing to transcribe.", null, 0],
      ["done", null, "/b/talk-captioned.mp4", 2],
    ]);
    expect(job(q, "/a/talk.mp4").progress).toBe(1);
    expect(q.getState().counts).toEqual({ total: 6, queued: 0, done: 2, failed: 2, skipped: 2 });

    // The silent video never reaches the recogniser; the others are transcribed as set.
    expect(be.of("transcribe").map((c) => c.args.path)).toEqual(
      paths.filter((p) => p !== "/v/silent.mp4" && p !== "/v/gone.mp4"),
    );
    expect(be.of("transcribe")[0].args).toMatchObject({
      path: "/a/talk.mp4",
      modelId: "base",
      language: "en",
      translate: false,
    });
    // Each export goes beside its own source, at the export size of its own video.
    expect(be.of("export_start").map((c) => c.args.request)).toEqual([
      expect.objectContaining({
        sourcePath: "/a/talk.mp4",
        outputPath: "/a/talk-captioned.mp4",
        width: 64,
        height: 36,
        copyAudio: true,
      }),
      expect.objectContaining({
        sourcePath: "/b/talk.mp4",
        outputPath: "/b/talk-captioned.mp4",
        width: 1920,
        height: 48,
        copyAudio: false,
      }),
    ]);
    expect(be.of("export_plan")[0].args).toEqual({ durationSec: 0.1, width: 64, height: 36 });
    expect(be.commands()).not.toContain("export_cancel");
  });

  it("shows 10 % after the decode, 100 % at the recogniser's end, then restarts at 0 for the export", async () => {
    const be = backend();
    const q = new BatchQueue();
    q.add(["/v/a.mp4"]);
    const t = be.hold("transcribe /v/a.mp4");
    const p = be.hold("push export-0");
    const run = q.start(SETTINGS);
    await until(() => expect(be.of("transcribe")).toHaveLength(1));
    const progress = () => job(q, "/v/a.mp4").progress;
    const steps: [object, number][] = [
      [{ kind: "decoding", progress: 0.5 }, 0.05],
      [{ kind: "decoding", progress: 1 }, 0.1],
      [{ kind: "loading" }, 0.1],
      [{ kind: "transcribing", progress: null }, 0.1],
      [{ kind: "partial", text: "hello" }, 0.1],
      [{ kind: "transcribing", progress: 0.5 }, 0.55],
      [{ kind: "transcribing", progress: 1 }, 1],
    ];
    for (const [message, want] of steps) {
      be.send("onEvent", message);
      expect(progress()).toBeCloseTo(want, 10);
      expect(job(q, "/v/a.mp4").status).toBe("transcribing");
    }
    t.resolve(undefined);
    await until(() => expect(job(q, "/v/a.mp4").status).toBe("exporting"));
    expect(progress()).toBe(0);
    await until(() => expect(be.of("export_push_frame")).toHaveLength(PUSHES_IN_FLIGHT));
    p.resolve(undefined);
    await run;
    expect(job(q, "/v/a.mp4")).toMatchObject({ status: "done", progress: 1 });
  });

  it("sees jobs added during the run and ignores a second start", async () => {
    const be = backend();
    const q = new BatchQueue();
    q.add(["/v/a.mp4"]);
    const t = be.hold("transcribe /v/a.mp4");
    const run = q.start(SETTINGS);
    await until(() => expect(job(q, "/v/a.mp4").status).toBe("transcribing"));
    expect(q.getState().running).toBe(true);
    await q.start({ ...SETTINGS, modelId: "small" });
    q.add(["/v/b.mp4"]);
    t.resolve(undefined);
    await run;
    expect(statuses(q)).toEqual(["done", "done"]);
    expect(be.of("transcribe").map((c) => c.args.modelId)).toEqual(["base", "base"]);
  });

  it("counts 2 done, 1 failed and 4 in total with one cancelled", async () => {
    const be = backend();
    be.media["/v/c.mp4"] = "Probe failed";
    const q = new BatchQueue();
    q.add(["/v/a.mp4", "/v/b.mp4", "/v/c.mp4", "/v/d.mp4"]);
    q.cancelJob(job(q, "/v/d.mp4").id);
    await q.start(SETTINGS);
    expect(statuses(q)).toEqual(["done", "done", "failed", "cancelled"]);
    expect(q.getState().counts).toEqual({ total: 4, queued: 0, done: 2, failed: 1, skipped: 0 });
  });
});

// A run of the given videos held in the middle of the first one's export.
async function exporting_first(paths: string[]) {
  const be = backend();
  const q = new BatchQueue();
  q.add(paths);
  const p = be.hold("push export-0");
  const run = q.start(SETTINGS);
  await until(() => expect(be.of("export_push_frame")).toHaveLength(PUSHES_IN_FLIGHT));
  return { be, q, p, run };
}

describe("cancelling and stopping", () => {
  it("cancels a queued job while another exports; the export goes on", async () => {
    const { be, q, p, run } = await exporting_first(["/v/a.mp4", "/v/b.mp4", "/v/c.mp4"]);
    q.cancelJob(job(q, "/v/b.mp4").id);
    expect(statuses(q)).toEqual(["exporting", "cancelled", "queued"]);
    p.resolve(undefined);
    await run;
    expect(statuses(q)).toEqual(["done", "cancelled", "done"]);
    expect(be.of("transcribe").map((c) => c.args.path)).toEqual(["/v/a.mp4", "/v/c.mp4"]);
    expect(be.commands()).not.toContain("export_cancel");
  });

  it("cancels the exporting job at its next frame, sends export_cancel, and goes on", async () => {
    const { be, q, p, run } = await exporting_first(["/v/a.mp4", "/v/b.mp4"]);
    q.cancelJob(job(q, "/v/a.mp4").id);
    expect(job(q, "/v/a.mp4").status).toBe("exporting");
    p.resolve(undefined);
    await run;
    expect(job(q, "/v/a.mp4")).toMatchObject({ status: "cancelled", error: null, outputPath: null });
    expect(job(q, "/v/b.mp4").status).toBe("done");
    expect(be.of("export_push_frame").filter((c) => c.headers!["x-job-id"] === "export-0")).toHaveLength(
      PUSHES_IN_FLIGHT,
    );
    expect(be.of("export_cancel").map((c) => c.args.jobId)).toEqual(["export-0"]);
  });

  it("stops during an export: that job cancelled, the rest queued, the run ended", async () => {
    const { be, q, p, run } = await exporting_first(["/v/a.mp4", "/v/b.mp4", "/v/c.mp4"]);
    q.stop();
    p.resolve(undefined);
    await run;
    expect(statuses(q)).toEqual(["cancelled", "queued", "queued"]);
    expect(q.getState().running).toBe(false);
    expect(be.of("export_cancel")).toHaveLength(1);
    // The stop request does not outlive its run.
    await q.start(SETTINGS);
    expect(statuses(q)).toEqual(["cancelled", "done", "done"]);
  });

  it("stops during a transcription: its run is cancelled, the job is cancelled, nothing is exported", async () => {
    const be = backend();
    const q = new BatchQueue();
    q.add(["/v/a.mp4", "/v/b.mp4"]);
    const t = be.hold("transcribe /v/a.mp4");
    const run = q.start(SETTINGS);
    await until(() => expect(job(q, "/v/a.mp4").status).toBe("transcribing"));
    q.stop();
    be.words["/v/a.mp4"] = "Cancelled";
    t.resolve(undefined);
    await run;
    expect(statuses(q)).toEqual(["cancelled", "queued"]);
    expect(be.commands()).not.toContain("export_start");
    expect(be.of("cancel_transcription").map((x) => x.args)).toEqual([{ runId: be.of("transcribe")[0].args.runId }]);
  });

  it("takes a failure whose text says Cancelled as a cancel", async () => {
    const be = backend();
    be.words["/v/a.mp4"] = "Cancelled";
    const q = new BatchQueue();
    q.add(["/v/a.mp4"]);
    await q.start(SETTINGS);
    expect(job(q, "/v/a.mp4")).toMatchObject({ status: "cancelled", error: null });
  });
});
