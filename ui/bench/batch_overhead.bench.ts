// What the batch queue adds to the work it runs: a batch of short clips through BatchQueue
// against the same probes, transcriptions and exact exports called one by one, both in
// headless Chromium over the command host with the tests' speech model. The ratio of the two
// wall times is the figure (close to 1 means the queue costs nothing of its own).
// Run: bash bench/batch_overhead.sh (after the build).
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, bench, describe } from "vitest";
import { type CaptionsPage, type PageEngine, open_captions_page } from "../src/testing/browser_harness";
import { BUILD_BIN, HostTransport } from "../src/testing/host_transport";
import type { Word } from "../src/captions/timing";
import type { MediaInfo } from "../src/ipc/media";

const CLIPS = Number(process.env.BATCH_CLIPS ?? 3);
const ROUNDS = 1;

let work: string;
let host: HostTransport;
let page: CaptionsPage;
const paths: string[] = [];
const times = { queue: [] as number[], direct: [] as number[] };

function run(tool: string, args: string[]) {
  const r = spawnSync(tool, args);
  if (r.status !== 0) throw new Error(`${tool} failed: ${r.stderr}`);
}

// Runs in the page: the whole batch through the queue, or the same calls one after another.
async function in_page([mode, clips]: readonly ["queue" | "direct", string[]]): Promise<number> {
  const engine = (
    window as unknown as {
      captions: PageEngine & typeof import("../src/stores/batch") & typeof import("../src/ipc/export");
    }
  ).captions;
  const settings = { modelId: "base", language: "en", style: engine.DEFAULT_CAPTION_STYLE };
  const t0 = performance.now();
  if (mode === "queue") {
    const q = new engine.BatchQueue();
    q.add(clips);
    await q.start(settings);
    const bad = q.getState().jobs.filter((j: { status: string }) => j.status !== "done");
    if (bad.length > 0) throw new Error(`jobs not done: ${JSON.stringify(bad)}`);
  } else {
    for (const path of clips) {
      const info = await engine.invoke<MediaInfo>("probe_media", { path });
      const words = await engine.invoke<Word[]>("transcribe", {
        path,
        modelId: settings.modelId,
        language: settings.language,
        translate: false,
        onEvent: new engine.Channel(() => {}),
      });
      const outputPath = await engine.suggested_export_path(path);
      const size = engine.export_size(info.width, info.height);
      await engine.run_exact_export({
        sourcePath: path,
        outputPath,
        phrases: engine.group_phrases(words),
        style: settings.style,
        durationSec: info.durationSec,
        width: size.width,
        height: size.height,
        copyAudio: info.audioMp4Compatible,
      });
    }
  }
  return performance.now() - t0;
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "quillet-batch-bench-"));
  for (let i = 0; i < CLIPS; i++) {
    const dir = join(work, `clip${i}`);
    mkdirSync(dir);
    const clip = join(dir, "talk.mp4");
    run(join(BUILD_BIN, "ffmpeg"), [
      "-hide_banner",
      "-loglevel",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc=size=640x360:rate=30:duration=3",
      "-f",
      "lavfi",
      "-i",
      `sine=frequency=${300 + 100 * i}:duration=3`,
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-pix_fmt",
      "yuv420p",
      "-c:a",
      "aac",
      "-shortest",
      clip,
    ]);
    paths.push(clip);
  }
  host = new HostTransport();
  const models = join(host.home, "data", "com.quillet.desktop", "models");
  mkdirSync(models, { recursive: true });
  run(join(BUILD_BIN, "quillet_make_test_model"), [join(models, "ggml-base.bin")]);
  page = await open_captions_page(host, ["../stores/batch", "../ipc/export"]);
  // The first transcription loads the model; neither side should pay for that.
  await page.page.evaluate(in_page, ["direct", paths.slice(0, 1)] as const);
}, 300_000);

afterAll(async () => {
  await page?.close();
  await host?.close();
  rmSync(work, { recursive: true, force: true });
  const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0);
  const ratio = sum(times.queue) / sum(times.direct);
  console.log(
    `[batch] ${CLIPS} clips x ${ROUNDS} rounds: queue ${(sum(times.queue) / ROUNDS / 1000).toFixed(2)} s a batch, ` +
      `one by one ${(sum(times.direct) / ROUNDS / 1000).toFixed(2)} s; overhead ratio ${ratio.toFixed(3)}`,
  );
});

describe("batch queue overhead", () => {
  const once = { iterations: ROUNDS, warmupIterations: 0, time: 0, warmupTime: 0 };
  bench(
    "one by one",
    async () => void times.direct.push(await page.page.evaluate(in_page, ["direct", paths] as const)),
    once,
  );
  bench(
    "through BatchQueue",
    async () => void times.queue.push(await page.page.evaluate(in_page, ["queue", paths] as const)),
    once,
  );
});
