// The media calls and the other command wrappers against the real command host, so that their
// command names and argument keys cannot drift from what the back end reads.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { set_transport } from "../ipc";
import { DEFAULT_CAPTION_STYLE } from "../captions/style";
import { BUILD_BIN, HostTransport } from "../testing/host_transport";
import { default_model_id, probe_media, sidecars_available } from "../ipc/media";
import { ModelsStore } from "./models";
import { suggested_project_path } from "../ipc/projects";
import { ProjectsStore } from "./projects";

let host: HostTransport;
let clip: string;

beforeAll(() => {
  host = new HostTransport();
  set_transport(host);
  clip = join(host.home, "My Talk.mp4");
  execFileSync(join(BUILD_BIN, "ffmpeg"), [
    "-hide_banner",
    "-loglevel",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "testsrc=size=320x240:rate=30:duration=1",
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=440:duration=1",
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
});

afterAll(async () => {
  set_transport(null);
  await host.close();
});

test("the media calls: tools found, the default model, and a probe", async () => {
  expect(await sidecars_available()).toBe(true);
  expect(await default_model_id()).toBe("base");
  const info = await probe_media(clip);
  expect(info).toMatchObject({ width: 320, height: 240, hasAudio: true, fps: 30 });
  await expect(probe_media(join(host.home, "gone.mp4"))).rejects.toBe(`File not found: ${join(host.home, "gone.mp4")}`);
});

test("a project saved, opened, remembered and the recent list cleared", async () => {
  const store = new ProjectsStore();
  await store.refreshRecents();
  expect(store.recents).toEqual([]);
  const path = await suggested_project_path(clip);
  expect(path).toBe(join(host.home, "My Talk.qlproj"));
  const words = [{ text: "Hello", start: 0, end: 480 }];
  expect(
    await store.saveAs({
      path,
      videoPath: clip,
      words,
      style: DEFAULT_CAPTION_STYLE,
      modelId: "small",
      language: "en",
    }),
  ).toBe(path);
  const project = await store.openProject(path);
  expect(project).toMatchObject({ version: 1, videoPath: clip, words, modelId: "small", language: "en" });
  expect(project!.createdAt).toBe(project!.updatedAt);
  await store.remember(clip, false);
  expect(store.recents.map((r) => [r.name, r.isProject, r.exists])).toEqual([
    ["My Talk.mp4", false, true],
    ["My Talk.qlproj", true, true],
  ]);
  await store.clearRecents();
  expect(store.recents).toEqual([]);
});

test("a fresh models folder lists eight models on nothing, and removing an absent model is harmless", async () => {
  const store = new ModelsStore();
  await store.refresh();
  expect(store.models).toHaveLength(8);
  expect(store.diskUsage).toBe(0);
  expect(store.ready).toBe(false);
  await store.remove("tiny");
  await store.cancel("tiny");
  expect(store.error).toBeNull();
});
