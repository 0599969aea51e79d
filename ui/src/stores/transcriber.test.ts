import { install_fake_backend } from "../testing/fake_backend";
import { deferred, flush, type Deferred } from "../testing/deferred";
import { Transcriber } from "./transcriber";

const hello = [{ text: "Hello", start: 0, end: 0.5 }];
const world = [{ text: "world", start: 0.5, end: 1 }];

function setup() {
  const replies: Deferred<unknown>[] = [];
  const cancel = deferred<null>();
  const backend = install_fake_backend({
    transcribe: () => {
      const d = deferred();
      replies.push(d);
      return d.promise;
    },
    cancel_transcription: () => cancel.promise,
  });
  return { backend, replies, cancel, t: new Transcriber() };
}

test("a call sends the request with no translation on its own channel", () => {
  const { backend, t } = setup();
  t.start({ path: "/v/a.mp4", modelId: "base", language: null });
  t.start({ path: "/v/a.mp4", modelId: "small", language: "de" });
  const [first, second] = backend.calls;
  expect(first.args).toEqual({
    path: "/v/a.mp4",
    modelId: "base",
    language: null,
    translate: false,
    runId: expect.any(String),
    onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/),
  });
  expect(second.args).toMatchObject({ modelId: "small", language: "de", translate: false });
  expect(second.args.onEvent).not.toBe(first.args.onEvent);
  expect(second.args.runId).not.toBe(first.args.runId);
});

test("messages move the stages; partial texts join with one blank; the reply's words win", async () => {
  const { backend, replies, t } = setup();
  t.start({ path: "/v/a.mp4", modelId: "base", language: null });
  expect(t.getState()).toMatchObject({ stage: "decoding", progress: 0 });
  backend.send("onEvent", { kind: "decoding", progress: null });
  expect(t.getState()).toMatchObject({ stage: "decoding", progress: null });
  backend.send("onEvent", { kind: "decoding", progress: 1 });
  backend.send("onEvent", { kind: "loading" });
  expect(t.getState()).toMatchObject({ stage: "loading", progress: 0 });
  backend.send("onEvent", { kind: "partial", text: "Hello" });
  expect(t.getState()).toMatchObject({ stage: "transcribing", partialText: "Hello" });
  backend.send("onEvent", { kind: "transcribing", progress: 0.5 });
  backend.send("onEvent", { kind: "partial", text: "world" });
  backend.send("onEvent", { kind: "surprise" });
  expect(t.getState()).toMatchObject({ stage: "transcribing", progress: 0.5, partialText: "Hello world" });
  backend.send("onEvent", { kind: "done", words: hello, durationSec: 12.5 });
  expect(t.getState()).toMatchObject({ stage: "done", progress: 1, words: hello, durationSec: 12.5 });
  replies[0].resolve(world);
  await flush();
  expect(t.getState()).toMatchObject({ stage: "done", words: world, durationSec: 12.5, partialText: "Hello world" });

  t.start({ path: "/v/a.mp4", modelId: "base", language: null });
  expect(t.getState()).toMatchObject({ stage: "decoding", partialText: "", words: null, durationSec: null });
});

test.each([
  ["Cancelled", { stage: "cancelled", error: null }],
  ["Transcription Cancelled by the user", { stage: "cancelled", error: null }],
  [
    "This video has no audio track, so there's nothing to transcribe.",
    { stage: "error", error: "This video has no audio track, so there's nothing to transcribe." },
  ],
])("a failure %j", async (text, expected) => {
  const { backend, replies, t } = setup();
  t.start({ path: "/v/a.mp4", modelId: "base", language: null });
  backend.send("onEvent", { kind: "decoding", progress: 0.25 });
  replies[0].reject(text);
  await flush();
  expect(t.getState()).toMatchObject({ ...expected, progress: 0.25 });
});

test("a superseded call's messages, words and failure never reach the state", async () => {
  const { backend, replies, t } = setup();
  t.start({ path: "/v/a.mp4", modelId: "base", language: null });
  const firstChannel = backend.calls[0].args.onEvent as string;
  t.start({ path: "/v/a.mp4", modelId: "small", language: null });
  backend.channels.get(Number(firstChannel.slice(12)))?.({ kind: "partial", text: "stale" });
  replies[0].resolve(hello);
  await flush();
  expect(t.getState()).toMatchObject({ stage: "decoding", partialText: "", words: null });
  replies[0].reject("boom");
  replies[1].reject("Model file missing");
  await flush();
  expect(t.getState()).toMatchObject({ stage: "error", error: "Model file missing" });
});

test("cancel during decoding turns cancelled once the back end answers, and ignores the run's later words", async () => {
  const { backend, replies, cancel, t } = setup();
  t.start({ path: "/v/a.mp4", modelId: "base", language: null });
  backend.send("onEvent", { kind: "decoding", progress: 0.4 });
  const done = t.cancel();
  expect(backend.commands()).toEqual(["transcribe", "cancel_transcription"]);
  // The cancel names this call's run, not whichever transcription runs last.
  expect(backend.calls[1].args).toEqual({ runId: backend.calls[0].args.runId });
  expect(t.getState().stage).toBe("decoding");
  cancel.reject("nothing to cancel");
  await done;
  expect(t.getState()).toMatchObject({ stage: "cancelled", progress: 0.4 });
  backend.send("onEvent", { kind: "done", words: hello, durationSec: 3 });
  replies[0].resolve(hello);
  await flush();
  expect(t.getState()).toMatchObject({ stage: "cancelled", words: null });
});

test("a start made while a cancel is answered is not turned cancelled", async () => {
  const { cancel, t } = setup();
  t.start({ path: "/v/a.mp4", modelId: "base", language: null });
  const done = t.cancel();
  t.start({ path: "/v/a.mp4", modelId: "base", language: "en" });
  cancel.resolve(null);
  await done;
  expect(t.getState().stage).toBe("decoding");
});

test("setWords replaces only the words", () => {
  const { t } = setup();
  t.start({ path: "/v/a.mp4", modelId: "base", language: null });
  t.setWords(world);
  expect(t.getState()).toMatchObject({ stage: "decoding", words: world });
});
