import type { ModelStatus } from "../ipc/models";
import { format_bytes, ModelsStore } from "./models";
import { install_fake_backend } from "../testing/fake_backend";

function model(id: string, changes: Partial<ModelStatus> = {}): ModelStatus {
  return {
    id,
    label: id,
    blurb: "",
    filename: `ggml-${id}.bin`,
    sizeBytes: 1000,
    sha256: "0".repeat(64),
    englishOnly: id.endsWith(".en"),
    downloaded: false,
    partialBytes: 0,
    damaged: false,
    ...changes,
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

test.each([
  [0, "0 B"],
  [999, "999 B"],
  [1000, "1 KB"],
  [1499, "1 KB"],
  [1500, "2 KB"],
  [999_500, "1000 KB"],
  [1_000_000, "1 MB"],
  [999_999_999, "1000 MB"],
  [1_000_000_000, "1.0 GB"],
  [1_050_000_000, "1.1 GB"],
  [77_691_713, "78 MB"],
  [147_951_465, "148 MB"],
  [487_601_967, "488 MB"],
  [1_533_763_059, "1.5 GB"],
  [1_624_555_275, "1.6 GB"],
])("format_bytes(%d) is %s", (n, text) => {
  expect(format_bytes(n)).toBe(text);
});

test("a refresh asks for the listing and the disk use at once and derives the downloaded models", async () => {
  const pending: Array<() => void> = [];
  const backend = install_fake_backend({
    list_models: () => new Promise((r) => pending.push(() => r([model("tiny"), model("base", { downloaded: true })]))),
    models_disk_usage: () => new Promise((r) => pending.push(() => r(147_951_465))),
    models_folder: () => "/home/u/.local/share/com.quillet.desktop/models",
  });
  const store = new ModelsStore();
  await settle();
  expect(backend.commands()).toEqual(["list_models", "models_disk_usage", "models_folder"]);
  expect(store.getState().folder).toBe("/home/u/.local/share/com.quillet.desktop/models");
  expect(store.ready).toBe(false);
  pending.forEach((go) => go());
  await settle();
  expect(store.downloaded.map((m) => m.id)).toEqual(["base"]);
  expect(store.ready).toBe(true);
  expect(store.diskUsage).toBe(147_951_465);
});

test("a failed listing keeps the old values, and only a new download clears the error", async () => {
  let fail = false;
  install_fake_backend({
    list_models: () => (fail ? Promise.reject("disk on fire") : [model("tiny", { downloaded: true })]),
    models_disk_usage: () => 5,
    download_model: () => Promise.reject("Could not reach the host"),
  });
  const store = new ModelsStore();
  await settle();
  fail = true;
  await store.refresh();
  expect(store.error).toBe("disk on fire");
  expect(store.models.map((m) => m.id)).toEqual(["tiny"]);
  expect(store.diskUsage).toBe(5);
  fail = false;
  await store.refresh();
  expect(store.error).toBe("disk on fire");
  await store.download("base");
  expect(store.error).toBe("Could not reach the host");
});

test("a download shows its progress under its id, and a cancel ends it without a message", async () => {
  let finish: (e: unknown) => void = () => {};
  let partial = 0;
  const backend = install_fake_backend({
    list_models: () => [model("base", { partialBytes: partial })],
    models_disk_usage: () => 0,
    download_model: () => new Promise((_, reject) => (finish = reject)),
    cancel_model_download: () => null,
  });
  const store = new ModelsStore();
  await settle();
  const running = store.download("base");
  await settle();
  expect(store.downloads).toEqual({ base: { received: 0, total: 0 } });
  expect(backend.calls.at(-1)!.args).toEqual({
    id: "base",
    runId: expect.any(String),
    onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/),
  });
  const { runId } = backend.calls.at(-1)!.args;
  backend.send("onEvent", { kind: "progress", received: 2_097_152, total: 147_951_465 });
  expect(store.downloads.base).toEqual({ received: 2_097_152, total: 147_951_465 });
  backend.send("onEvent", { kind: "done" });
  expect(store.downloads.base.received).toBe(2_097_152);
  await store.cancel("base");
  expect(backend.calls.at(-1)).toEqual({ cmd: "cancel_model_download", args: { id: "base", runId } });
  partial = 2_097_152;
  finish("Cancelled");
  await running;
  expect(store.error).toBeNull();
  expect(store.downloads).toEqual({});
  expect(store.models[0].partialBytes).toBe(2_097_152);
  // A late message cannot bring the finished download's bar back.
  backend.send("onEvent", { kind: "progress", received: 4_194_304, total: 147_951_465 });
  expect(store.downloads).toEqual({});
});

test("a failed removal shows its text and lists again; a failed cancel is dropped", async () => {
  const backend = install_fake_backend({
    list_models: () => [model("base", { downloaded: true })],
    models_disk_usage: () => 0,
    delete_model: () => Promise.reject("Permission denied"),
    cancel_model_download: () => Promise.reject("nothing to cancel"),
  });
  const store = new ModelsStore();
  await settle();
  await store.remove("base");
  expect(store.error).toBe("Permission denied");
  expect(backend.commands().slice(-3)).toEqual(["delete_model", "list_models", "models_disk_usage"]);
  await expect(store.cancel("base")).resolves.toBeUndefined();
  expect(store.error).toBe("Permission denied");
});
