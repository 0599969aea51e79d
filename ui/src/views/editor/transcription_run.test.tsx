// A transcriber's run as the editor shows it: the strip under the preview and the transcript
// tab's loading text, from the start of a run to a reset.
import { act, render, screen } from "@testing-library/react";
import { set_transport } from "../../ipc";
import { useStore } from "../../stores/state";
import { Transcriber } from "../../stores/transcriber";
import { deferred, flush } from "../../testing/deferred";
import { install_fake_backend } from "../../testing/fake_backend";
import { TranscriptionStatus } from "./TranscriptionStatus";
import { TranscriptLoading } from "./TranscriptLoading";

const hello = [{ text: "Hello", start: 0, end: 0.5 }];

function Shown({ transcriber }: { transcriber: Transcriber }) {
  const t = useStore(transcriber);
  return (
    <>
      <TranscriptionStatus transcriber={t} onCancel={() => {}} />
      <TranscriptLoading transcriber={t} />
      <p>{t.words ? t.words.map((w) => w.text).join(" ") : "no words"}</p>
    </>
  );
}

function setup() {
  const reply = deferred<unknown>();
  const backend = install_fake_backend({ transcribe: () => reply.promise });
  const t = new Transcriber();
  render(<Shown transcriber={t} />);
  return { backend, reply, t };
}

afterEach(() => set_transport(null));

test("a run just started prepares the video at 0 %, listens for words and can be cancelled", () => {
  const { t } = setup();
  act(() => t.start({ path: "/v/a.mp4", modelId: "base", language: null }));
  expect(screen.getAllByText("Preparing your video…")).toHaveLength(2);
  for (const bar of screen.getAllByRole("progressbar", { name: "Transcription progress" }))
    expect(bar).toHaveAttribute("aria-valuenow", "0");
  expect(screen.getByText("Listening for words…")).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Cancel transcription" })).toBeInTheDocument();
  expect(screen.queryByRole("alert")).toBeNull();
  expect(screen.getByText("no words")).toBeInTheDocument();
});

test("a reset takes the strip away, and the dropped run's words and partial text never show", async () => {
  const { backend, reply, t } = setup();
  act(() => t.start({ path: "/v/a.mp4", modelId: "base", language: null }));
  act(() => backend.send("onEvent", { kind: "partial", text: "Hel" }));
  expect(screen.getByText("Hel")).toBeInTheDocument();
  act(() => t.reset());
  reply.resolve(hello);
  await act(flush);
  expect(screen.queryByRole("button", { name: "Cancel transcription" })).toBeNull();
  expect(screen.queryByText("Preparing your video…")).toBeNull();
  expect(screen.queryByText("Hel")).toBeNull();
  expect(screen.getByText("Listening for words…")).toBeInTheDocument();
  expect(screen.getByText("no words")).toBeInTheDocument();
});
