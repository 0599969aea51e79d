import { install_fake_backend } from "../testing/fake_backend";
import { deferred, flush, type Deferred } from "../testing/deferred";
import type { PreviewResult } from "../ipc/preview";
import { PreviewLoader } from "./preview_loader";

function setup() {
  const replies: Deferred<PreviewResult>[] = [];
  const backend = install_fake_backend({
    prepare_preview: () => {
      const d = deferred<PreviewResult>();
      replies.push(d);
      return d.promise;
    },
    cancel_run: () => null,
  });
  const loader = new PreviewLoader();
  const preview = () => loader.getState().preview;
  return { backend, replies, loader, preview };
}

test("a source the web view plays goes from preparing to ready at its local-file address", async () => {
  const { backend, replies, loader, preview } = setup();
  loader.follow("/v/a b.mp4");
  expect(preview()).toEqual({ status: "preparing", progress: 0, transcoding: false });
  expect(backend.calls[0].args).toEqual({
    path: "/v/a b.mp4",
    runId: expect.any(String),
    onEvent: expect.stringMatching(/^__CHANNEL__:/),
  });
  loader.follow("/v/a b.mp4");
  expect(backend.calls).toHaveLength(1);
  backend.send("onEvent", { kind: "ready" });
  expect(preview().status).toBe("preparing");
  replies[0].resolve({ path: "/v/a b.mp4", isProxy: false, transcoded: false });
  await flush();
  expect(preview()).toEqual({
    status: "ready",
    src: "http://127.0.0.1:1/file/v/a b.mp4",
    isProxy: false,
    transcoded: false,
  });
});

test("progress and failure of a proxy", async () => {
  const { backend, replies, loader, preview } = setup();
  loader.follow("/v/a.mkv");
  backend.send("onEvent", { kind: "preparing", progress: 0.3, transcoding: true });
  expect(preview()).toEqual({ status: "preparing", progress: 0.3, transcoding: true });
  replies[0].reject("ffmpeg failed: no video stream");
  await flush();
  expect(preview()).toEqual({ status: "error", message: "ffmpeg failed: no video stream" });
});

test("a second video cancels the first one's preparation, starts once it has answered, and never shows its progress or result", async () => {
  const { backend, replies, loader, preview } = setup();
  loader.follow("/v/first.mkv");
  const first = backend.calls[0].args;
  const firstChannel = Number((first.onEvent as string).slice(12));
  loader.follow("/v/second.mp4");
  expect(preview()).toEqual({ status: "preparing", progress: 0, transcoding: false });
  expect(backend.calls.map((c) => [c.cmd, c.args])).toEqual([
    ["prepare_preview", first],
    ["cancel_run", { runId: first.runId }],
  ]);
  backend.channels.get(firstChannel)?.({ kind: "preparing", progress: 0.9, transcoding: true });
  expect(preview()).toEqual({ status: "preparing", progress: 0, transcoding: false });
  replies[0].reject("Cancelled");
  await flush();
  expect(preview()).toEqual({ status: "preparing", progress: 0, transcoding: false });
  expect(backend.calls[2]).toMatchObject({ cmd: "prepare_preview", args: { path: "/v/second.mp4" } });
  expect(backend.calls[2].args.runId).not.toBe(first.runId);
  replies[1].resolve({ path: "/v/second.mp4", isProxy: false, transcoded: false });
  await flush();
  expect(preview()).toMatchObject({ status: "ready", src: "http://127.0.0.1:1/file/v/second.mp4" });
});

test("videos followed while one is prepared: only the last is sent, after the first has answered", async () => {
  const { backend, replies, loader, preview } = setup();
  loader.follow("/v/one.avi");
  loader.follow("/v/two.avi");
  loader.follow("/v/three.avi");
  replies[0].resolve({ path: "/cache/previews/0123456789abcdef.mp4", isProxy: true, transcoded: true });
  await flush();
  expect(backend.commands()).toEqual(["prepare_preview", "cancel_run", "prepare_preview"]);
  expect(backend.calls[2].args.path).toBe("/v/three.avi");
  replies[1].resolve({ path: "/v/three.avi", isProxy: false, transcoded: false });
  await flush();
  expect(preview()).toMatchObject({ status: "ready", src: "http://127.0.0.1:1/file/v/three.avi" });
});

test("without a path the loader is idle and calls nothing; a discarded loader cancels its run and drops late results", async () => {
  const { backend, replies, loader, preview } = setup();
  loader.follow(null);
  loader.follow("");
  expect(preview()).toEqual({ status: "idle" });
  expect(backend.calls).toHaveLength(0);
  loader.follow("/v/a.mkv");
  loader.dispose();
  expect(backend.calls[1]).toEqual({ cmd: "cancel_run", args: { runId: backend.calls[0].args.runId } });
  replies[0].resolve({ path: "/v/a.mp4", isProxy: false, transcoded: false });
  await flush();
  expect(preview().status).toBe("preparing");
});

test("a preparation that has answered is not cancelled when the loader moves on", async () => {
  const { backend, replies, loader } = setup();
  loader.follow("/v/a.mp4");
  replies[0].resolve({ path: "/v/a.mp4", isProxy: false, transcoded: false });
  await flush();
  loader.follow("/v/b.mp4");
  loader.dispose();
  expect(backend.commands()).toEqual(["prepare_preview", "prepare_preview", "cancel_run"]);
});
