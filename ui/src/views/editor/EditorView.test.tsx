import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { BUILTIN_PRESETS, DEFAULT_CAPTION_STYLE, type CaptionStyle } from "../../captions/style";
import { PUSHES_IN_FLIGHT } from "../../testing/export_plan";
import { to_srt, to_vtt } from "../../captions/subtitles";
import { group_phrases, type Word } from "../../captions/timing";
import { set_transport } from "../../ipc";
import { ModelsStore } from "../../stores/models";
import { EditorSession } from "../../stores/editor_session";
import { PresetsStore } from "../../stores/presets";
import { ProjectsStore } from "../../stores/projects";
import { deferred, flush, type Deferred } from "../../testing/deferred";
import { install_fake_backend, type BackendCall } from "../../testing/fake_backend";
import { fake_key_value } from "../../testing/fake_key_value";
import { media_info } from "../../testing/media_info";
import { catalogue } from "../../testing/models";
import type { MediaInfo } from "../../ipc/media";
import type { RestoredSession } from "../../stores/projects";
import { EditorView } from "./EditorView";
import { SessionQuestion } from "./SessionQuestion";
import { useFocusKeeper } from "../app/keyboard";

function FocusKeeper() {
  useFocusKeeper();
  return null;
}

const w = (text: string, start: number, end: number): Word => ({ text, start, end });
const WORDS = [w("Hello", 0, 0.4), w("there.", 0.4, 0.9), w("General", 1, 1.5), w("Kenobi.", 1.5, 2)];

// A canvas for the exact export where jsdom has none: every frame reads back as blank.
class BlankCanvas {
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  getContext() {
    const noop = () => ({ addColorStop: () => {} });
    return new Proxy(
      {
        getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4) }),
        measureText: () => ({ width: 10 }),
      },
      { get: (t, k) => (k in t ? (t as Record<string | symbol, unknown>)[k] : noop), set: () => true },
    );
  }
}

type Handler = (call: BackendCall) => unknown;

interface Setup {
  path?: string;
  info?: Partial<MediaInfo>;
  restored?: RestoredSession;
  handlers?: Record<string, Handler>;
  dialogs?: (string | null)[];
}

function setup(opts: Setup = {}) {
  const transcriptions: Deferred<Word[]>[] = [];
  const dialogs = [...(opts.dialogs ?? [])];
  const written: Record<string, string> = {};
  const kv = fake_key_value();
  const backend = install_fake_backend({
    ...kv.handlers,
    list_models: () => catalogue({ base: { downloaded: true }, small: { downloaded: true } }),
    models_disk_usage: () => 0,
    list_recents: () => [],
    push_recent: () => null,
    prepare_preview: ({ args }) => ({ path: args.path, isProxy: false, transcoded: false }),
    transcribe: () => {
      const d = deferred<Word[]>();
      transcriptions.push(d);
      return d.promise;
    },
    cancel_transcription: () => null,
    "shell:dialog.save": () => (dialogs.length ? dialogs.shift() : null),
    "shell:fs.write_text_file": ({ args }) => void (written[args.path as string] = args.contents as string),
    suggested_export_path: ({ args }) => (args.sourcePath as string).replace(/\.[^./]*$/, "") + "-captioned.mp4",
    suggested_project_path: ({ args }) => (args.videoPath as string).replace(/\.[^./]*$/, "") + ".qlproj",
    save_project: () => null,
    export_plan: () => ({ totalFrames: 3, fps: 30, bitrate: 8_000_000, pushesInFlight: PUSHES_IN_FLIGHT }),
    ...opts.handlers,
  });
  const models = new ModelsStore();
  const projects = new ProjectsStore();
  const presets = new PresetsStore();
  const session = new EditorSession(
    opts.path ?? "/v/talk.final.mov",
    media_info(opts.info),
    projects,
    "base",
    opts.restored ?? null,
  );
  const onModelId = vi.fn();
  const onClose = vi.fn();
  const onOpenModels = vi.fn();
  const props = { session, models, presets, onModelId, onClose, onOpenModels };
  // The app shows the session's questions beside the editor, and keeps the focus.
  const ui = (p: typeof props) => (
    <>
      <FocusKeeper />
      <EditorView {...p} />
      <SessionQuestion session={session} />
    </>
  );
  render(ui(props));
  const finish = async (words: Word[]) => {
    await act(async () => {
      backend.send("onEvent", { kind: "done", words, durationSec: 90.5 });
      transcriptions[transcriptions.length - 1].resolve(words);
      await flush();
    });
  };
  return { backend, transcriptions, written, kv, onModelId, onClose, onOpenModels, finish, dialogs, session };
}

const tab = (name: string) => screen.getByRole("tab", { name });
// A transcription's failure note: heard through the page's live region, not as an alert.
const failure_note = () => document.querySelector<HTMLElement>(".ws-failure")!;
// Streams a message on the channel of the latest call of one command.
function send_on(backend: ReturnType<typeof install_fake_backend>, cmd: string, message: unknown) {
  const ref = calls(backend, cmd).at(-1)!.args.onEvent as string;
  backend.channels.get(Number(ref.slice(12)))!(message);
}
const calls = (backend: ReturnType<typeof install_fake_backend>, cmd: string) =>
  backend.calls.filter((c) => c.cmd === cmd);

afterEach(() => {
  vi.unstubAllGlobals();
  set_transport(null);
});

test("opening a video shows its header, transcribes with progress and partial text, then the transcript", async () => {
  const { backend, finish, onClose } = setup();
  await act(flush);
  expect(screen.getByText("talk.final")).toHaveAttribute("title", "/v/talk.final.mov");
  expect(screen.getByText("1920×1080 · 1:31")).toHaveClass("dt-editor-meta");
  expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
  expect(tab("Transcript")).toHaveAttribute("aria-selected", "true");
  expect(calls(backend, "transcribe")[0].args).toMatchObject({
    path: "/v/talk.final.mov",
    modelId: "base",
    language: null,
    translate: false,
  });

  act(() => backend.send("onEvent", { kind: "decoding", progress: 0.5 }));
  expect(document.querySelector(".tx-loading-label")).toHaveTextContent("Preparing your video…");
  expect(document.querySelector(".ws-status .progress-row")).toHaveTextContent("Preparing your video…50%Cancel");
  expect(screen.getByRole("button", { name: "Transcribe again" })).toBeDisabled();
  expect(screen.getByRole("combobox", { name: "Model" })).toBeDisabled();
  act(() => backend.send("onEvent", { kind: "loading" }));
  act(() => backend.send("onEvent", { kind: "partial", text: "Hello there." }));
  act(() => backend.send("onEvent", { kind: "partial", text: "General" }));
  expect(document.querySelector(".tx-stream")).toHaveTextContent("Hello there. General");

  await finish(WORDS);
  expect(document.querySelector(".ws-status")).toBeNull();
  expect(screen.getByText("2 lines")).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Save" })).toBeEnabled();
  expect(screen.getByRole("button", { name: "Transcribe again" })).toBeEnabled();

  await userEvent.click(screen.getByRole("button", { name: /Videos/ }));
  expect(onClose).toHaveBeenCalledOnce();
});

test.each([
  ["done", "No speech was detected in this video."],
  ["cancelled", "Transcription cancelled."],
])("the transcript tab placeholder when the transcription ends %s without words", async (end, text) => {
  const { finish } = setup();
  await act(flush);
  if (end === "done") await finish([]);
  else
    await userEvent.click(
      within(document.querySelector(".ws-status") as HTMLElement).getByRole("button", { name: "Cancel transcription" }),
    );
  expect(screen.getByText(text)).toHaveClass("ws-placeholder");
  expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
});

test("the preview note stands in until the preview is ready, with the Matroska line", async () => {
  const preparing = deferred();
  const { backend } = setup({
    path: "/v/a.mkv",
    info: { formatName: "matroska,webm" },
    handlers: { prepare_preview: () => preparing.promise },
  });
  act(() => send_on(backend, "prepare_preview", { kind: "preparing", progress: 0.25, transcoding: true }));
  expect(screen.getByText("Converting for preview…")).toBeInTheDocument();
  expect(document.querySelector(".dt-preview-note")).toBeInTheDocument();
  expect(
    screen.getByText("Repackaging this .mkv so it can play here. The video itself is untouched."),
  ).toBeInTheDocument();
  const frame = document.querySelector(".preview-frame") as HTMLElement;
  expect(frame.style.getPropertyValue("--ar")).toBe(String(1920 / 1080));
});

test("a reopened project keeps its words; a new language asks first, and the words stay until new ones come", async () => {
  const style: CaptionStyle = { ...DEFAULT_CAPTION_STYLE, accentColor: "#22d3ee" };
  const { backend, finish } = setup({ restored: { words: WORDS, style, language: "fr" } });
  await act(flush);
  expect(calls(backend, "transcribe")).toHaveLength(0);
  expect(screen.getByText("2 lines")).toBeInTheDocument();
  const language = screen.getByRole("combobox", { name: "Language" });
  expect(language).toHaveValue("fr");

  await userEvent.selectOptions(language, "de");
  const question = screen.getByRole("alertdialog");
  expect(question).toHaveTextContent("Transcribe again? Your corrections will be replaced.");
  await userEvent.click(within(question).getByRole("button", { name: "Cancel" }));
  expect(screen.queryByRole("alertdialog")).toBeNull();
  expect(language).toHaveValue("fr");
  expect(calls(backend, "transcribe")).toHaveLength(0);

  await userEvent.selectOptions(language, "de");
  await userEvent.click(screen.getByRole("button", { name: "Transcribe" }));
  expect(calls(backend, "transcribe")).toHaveLength(1);
  expect(calls(backend, "transcribe")[0].args).toMatchObject({ language: "de" });
  expect(screen.getByText("2 lines")).toBeInTheDocument();
  await finish([w("Neu.", 0, 1)]);
  expect(screen.getByText("1 line")).toBeInTheDocument();
});

test("a failed transcription leaves the words as they were, with the error", async () => {
  const { backend, transcriptions, finish } = setup();
  await act(flush);
  await finish(WORDS);
  await userEvent.click(screen.getByRole("button", { name: "Transcribe again" }));
  expect(screen.queryByRole("alertdialog")).toBeNull();
  expect(calls(backend, "transcribe")).toHaveLength(2);
  expect(screen.getByText("2 lines")).toBeInTheDocument();
  await act(async () => {
    transcriptions[1].reject("The Base model has not been downloaded yet.");
    await flush();
  });
  expect(screen.getByText("2 lines")).toBeInTheDocument();
  const shown = failure_note();
  expect(shown).toHaveTextContent(
    "The Base model has not been downloaded yet. Download it in the model list, or choose another model.",
  );
  expect(within(shown).getByRole("button", { name: "Open the model list" })).toBeInTheDocument();
  expect(screen.queryByText("Your captions will appear here in a moment…")).toBeNull();
});

test("a transcription that fails on a damaged model says so in the transcript, with Try again and the model list", async () => {
  const { backend, transcriptions, onOpenModels } = setup();
  await act(flush);
  const raw = "Could not load the base model: Failed to create a new whisper context.";
  await act(async () => {
    transcriptions[0].reject(raw);
    await flush();
  });
  expect(screen.queryByText("Your captions will appear here in a moment…")).toBeNull();
  const shown = failure_note();
  expect(within(shown).getByText(/^The speech model could not be loaded: its file is damaged\./)).toBeInTheDocument();
  // The machine's words behind a details line the keyboard reaches.
  const details = within(shown).getByText("Details");
  details.focus();
  expect(details).toHaveFocus();
  await userEvent.click(details);
  expect(within(shown).getByText(raw)).toBeVisible();
  // The strip under the preview does not say it twice.
  expect(document.querySelectorAll(".dt-failure")).toHaveLength(1);
  await userEvent.click(within(shown).getByRole("button", { name: "Open the model list" }));
  expect(onOpenModels).toHaveBeenCalledTimes(1);
  await userEvent.click(within(shown).getByRole("button", { name: "Try again" }));
  expect(calls(backend, "transcribe")).toHaveLength(2);
  expect(document.querySelector(".dt-failure")).toBeNull();
});

test("a failure that is not the model's offers Try again alone, on the transcript tab", async () => {
  const { transcriptions } = setup();
  await act(flush);
  await userEvent.click(tab("Style"));
  await act(async () => {
    transcriptions[0].reject("Couldn't decode the audio from this video. (Invalid data found when processing input)");
    await flush();
  });
  const shown = failure_note();
  expect(within(shown).getByText("Couldn't decode the audio from this video.")).toBeInTheDocument();
  expect(within(shown).getByRole("button", { name: "Try again" })).toBeInTheDocument();
  expect(within(shown).queryByRole("button", { name: "Open the model list" })).toBeNull();
  expect(tab("Transcript")).toHaveAttribute("aria-selected", "true");
});

test("the model menu lists the downloaded models; another model or Transcribe again transcribes anew", async () => {
  const { backend, onModelId, finish } = setup();
  await act(flush);
  await finish(WORDS);
  const menu = screen.getByRole("combobox", { name: "Model" });
  expect(
    within(menu)
      .getAllByRole("option")
      .map((o) => o.textContent),
  ).toEqual(["Base", "Small"]);
  await userEvent.selectOptions(menu, "small");
  // The editor's pick is the app's choice for the next video too.
  expect(onModelId).toHaveBeenCalledWith("small");
  expect(calls(backend, "transcribe").map((c) => c.args.modelId)).toEqual(["base", "small"]);
  await finish(WORDS);
  await userEvent.click(screen.getByRole("button", { name: "Transcribe again" }));
  expect(calls(backend, "transcribe")).toHaveLength(3);
});

describe("export tab", () => {
  test.each([
    [600, "fast", "This video is 10:00 long — that is 18k frames, each drawn in turn, which takes a while."],
    [90, "exact", null],
  ])("a %d-second video opens in %s mode", async (durationSec, mode, warning) => {
    setup({ info: { durationSec } });
    await userEvent.click(tab("Export"));
    expect(screen.getByRole("button", { name: mode === "fast" ? "Fast" : "Exact" })).toHaveClass("active");
    await userEvent.click(screen.getByRole("button", { name: "Exact" }));
    const hint = screen.getByText(/^Renders every frame exactly as the preview shows it\./);
    if (warning) {
      expect(within(hint).getByText(warning).tagName).toBe("STRONG");
      expect(hint).toHaveTextContent(`${warning} Fast is strongly recommended.`);
    } else {
      expect(hint.textContent).toBe("Renders every frame exactly as the preview shows it.");
    }
  });

  test("fast mode names what differs from the preview, emoji among the words included", async () => {
    setup({
      restored: {
        words: [...WORDS, w("🎉", 2, 2.5)],
        style: { ...DEFAULT_CAPTION_STYLE, fontFamily: "Impact, Haettenschweiler, sans-serif", wordSpacingEm: 0.5 },
        language: null,
      },
    });
    await userEvent.click(tab("Export"));
    await userEvent.click(screen.getByRole("button", { name: "Fast" }));
    expect(
      screen.getByText(
        "Burns the captions in with the video encoder, in less time than Exact. Nearly identical, except that the words beside a popping word move aside as it grows and word spacing falls back to a normal space and emoji are drawn in outline.",
      ),
    ).toBeInTheDocument();
  });

  test("without phrases the buttons are off and the export menu commands do nothing", async () => {
    const { backend } = setup({ info: { audioMp4Compatible: false } });
    await act(flush);
    act(() => backend.emit("menu://export-srt"));
    act(() => backend.emit("menu://export-mp4"));
    await act(flush);
    expect(tab("Transcript")).toHaveAttribute("aria-selected", "true");
    expect(calls(backend, "shell:dialog.save")).toHaveLength(0);
    await userEvent.click(tab("Export"));
    for (const name of [".SRT", ".VTT", "Export .MP4"]) expect(screen.getByRole("button", { name })).toBeDisabled();
    expect(screen.getByText("Audio will be re-encoded to AAC on export.")).toBeInTheDocument();
  });

  test("subtitle files propose the video's name, write the phrases, and confirm", async () => {
    const { backend, written, finish } = setup({ dialogs: ["/out/mine.srt", null, "/out/mine.vtt"] });
    await act(flush);
    await finish(WORDS);
    act(() => backend.emit("menu://export-srt"));
    await act(flush);
    expect(tab("Export")).toHaveAttribute("aria-selected", "true");
    expect(calls(backend, "shell:dialog.save")[0].args).toEqual({
      defaultPath: "talk.final.srt",
      filters: [{ name: "SRT", extensions: ["srt"] }],
    });
    expect(written["/out/mine.srt"]).toBe(to_srt(group_phrases(WORDS)));
    expect(screen.getByText("Saved mine.srt")).toHaveClass("hint");
    // A cancelled dialog changes nothing.
    await userEvent.click(screen.getByRole("button", { name: ".VTT" }));
    expect(screen.getByText("Saved mine.srt")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: ".VTT" }));
    expect(calls(backend, "shell:dialog.save")[2].args).toMatchObject({
      defaultPath: "talk.final.vtt",
      filters: [{ name: "VTT", extensions: ["vtt"] }],
    });
    expect(written["/out/mine.vtt"]).toBe(to_vtt(group_phrases(WORDS)));
    expect(screen.getByText("Saved mine.vtt")).toBeInTheDocument();
  });

  test("a fast export shows its speed, cannot be cancelled, and confirms the file", async () => {
    const reply = deferred<string>();
    const { backend, finish } = setup({
      info: { durationSec: 600 },
      dialogs: ["/out/talk.mp4"],
      handlers: { export_fast: () => reply.promise },
    });
    await act(flush);
    await finish(WORDS);
    await userEvent.click(tab("Export"));
    await userEvent.click(screen.getByRole("button", { name: "Export .MP4" }));
    await act(flush);
    expect(calls(backend, "shell:dialog.save")[0].args).toEqual({
      defaultPath: "/v/talk.final-captioned.mp4",
      filters: [{ name: "MP4 video", extensions: ["mp4"] }],
    });
    const req = calls(backend, "export_fast")[0].args.request as Record<string, unknown>;
    expect(req).toMatchObject({
      sourcePath: "/v/talk.final.mov",
      outputPath: "/out/talk.mp4",
      width: 1920,
      height: 1080,
      durationSec: 600,
      copyAudio: true,
    });
    expect(screen.getByText("Burning in captions…")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Export .MP4" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Exact" })).toBeDisabled();
    act(() => backend.send("onEvent", { kind: "progress", progress: 0.426, speed: "12.5x" }));
    const progress = document.querySelector(".progress") as HTMLElement;
    expect(progress.querySelector(".dt-export-speed")).toHaveTextContent("12.5x");
    expect(progress.querySelector(".progress-row")).toHaveTextContent(/^Burning in captions… 12\.5x43%$/);
    expect((progress.querySelector(".progress-fill") as HTMLElement).style.width).toBe("42.6%");
    expect(within(progress).queryByRole("button", { name: "Cancel export" })).toBeNull();
    act(() => backend.emit("menu://export-mp4"));
    await act(async () => {
      reply.resolve("/out/talk.mp4");
      await flush();
    });
    expect(calls(backend, "shell:dialog.save")).toHaveLength(1);
    expect(document.querySelector(".progress")).toBeNull();
    expect(screen.getByText("Exported talk.mp4")).toBeInTheDocument();
  });

  // An editor whose exact export waits on its pushes until `pushed` is resolved.
  function stalledExactExport() {
    vi.stubGlobal("OffscreenCanvas", BlankCanvas);
    const pushed = deferred();
    const opened = setup({
      info: { width: 64, height: 36, durationSec: 5 },
      dialogs: ["/out/exact.mp4"],
      handlers: {
        // More frames than travel at once, so the cancel comes between two.
        export_start: () => ({ jobId: "job-1", totalFrames: PUSHES_IN_FLIGHT + 2 }),
        export_push_frame: () => pushed.promise,
        export_cancel: () => null,
      },
    });
    return { ...opened, pushed };
  }

  test("an exact export runs with progress; Cancel stops it with Export cancelled. and no error", async () => {
    const { backend, finish, pushed } = stalledExactExport();
    await act(flush);
    await finish(WORDS);
    await userEvent.click(tab("Export"));
    await userEvent.click(screen.getByRole("button", { name: "Export .MP4" }));
    await act(flush);
    expect(calls(backend, "export_start")[0].args.request).toMatchObject({
      outputPath: "/out/exact.mp4",
      width: 64,
      height: 36,
      copyAudio: true,
    });
    expect(screen.getByText("Burning in captions…")).toBeInTheDocument();
    expect(document.querySelector(".dt-export-speed")).toBeNull();
    // The disabled button's focus goes to the Cancel link, and back when the export ends.
    expect(screen.getByRole("button", { name: "Cancel export" })).toHaveFocus();
    expect(screen.getByRole("progressbar", { name: "Export progress" })).toHaveAttribute("aria-valuenow", "0");
    await userEvent.click(screen.getByRole("button", { name: "Cancel export" }));
    await act(async () => {
      pushed.resolve({ framesWritten: 1, accepting: true });
      await flush();
    });
    expect(backend.commands()).toContain("export_cancel");
    expect(screen.getByText("Export cancelled.")).toHaveClass("hint");
    expect(screen.getByRole("status")).toHaveTextContent("Export cancelled.");
    expect(document.querySelector(".warn")).toBeNull();
    expect(screen.getByRole("button", { name: "Export .MP4" })).toBeEnabled();
    expect(screen.getByRole("button", { name: "Export .MP4" })).toHaveFocus();
  });

  test("the preview stands still while an exact export runs and plays again after it", async () => {
    const { finish, pushed } = stalledExactExport();
    await act(flush);
    await finish(WORDS);
    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(screen.getByRole("button", { name: "Pause" })).toBeInTheDocument();
    await userEvent.click(tab("Export"));
    await userEvent.click(screen.getByRole("button", { name: "Export .MP4" }));
    await act(flush);
    expect(screen.getByRole("button", { name: "Play" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(screen.getByRole("button", { name: "Play" })).toBeInTheDocument();
    expect(document.querySelector(".progress-fill")).toHaveClass("still");
    await userEvent.click(screen.getByRole("button", { name: "Cancel export" }));
    await act(async () => {
      pushed.resolve({ framesWritten: 1, accepting: true });
      await flush();
    });
    expect(screen.getByText("Export cancelled.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(screen.getByRole("button", { name: "Pause" })).toBeInTheDocument();
  });

  test.each([
    [
      "a back-end failure naming Cancelled",
      () => Promise.reject("Export Cancelled by ffmpeg"),
      null,
      "Export cancelled.",
    ],
    [
      "a back-end failure",
      () => Promise.reject("ffmpeg exited with status 1: Invalid argument"),
      "ffmpeg exited with status 1: Invalid argument",
      null,
    ],
  ])("%s", async (_, exportStart, warning, status) => {
    vi.stubGlobal("OffscreenCanvas", BlankCanvas);
    const { finish } = setup({
      info: { width: 64, height: 36, durationSec: 5 },
      dialogs: ["/out/x.mp4"],
      handlers: { export_start: exportStart },
    });
    await act(flush);
    await finish(WORDS);
    await userEvent.click(tab("Export"));
    await userEvent.click(screen.getByRole("button", { name: "Export .MP4" }));
    await act(flush);
    if (warning) expect(screen.getByText(warning).closest("[role=alert]")).toHaveClass("warn", "small");
    if (status) expect(screen.getByText(status)).toBeInTheDocument();
  });

  test("a failure raised in the interface reads Error: and its message", async () => {
    // jsdom has no canvas that draws.
    const { finish } = setup({
      info: { durationSec: 5 },
      dialogs: ["/out/x.mp4"],
      handlers: { export_start: () => ({ jobId: "j", totalFrames: 1 }) },
    });
    await act(flush);
    await finish(WORDS);
    await userEvent.click(tab("Export"));
    await userEvent.click(screen.getByRole("button", { name: "Export .MP4" }));
    await act(flush);
    expect(screen.getByText("Error: Could not create the export canvas").closest("[role=alert]")).toHaveClass("warn");
  });
});

describe("project save", () => {
  test("the first save asks where, the next goes to the same file, save-as always asks", async () => {
    const { backend, finish } = setup({ dialogs: ["/p/first.qlproj", "/p/second.qlproj", null] });
    await act(flush);
    await finish(WORDS);
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(flush);
    expect(calls(backend, "shell:dialog.save")[0].args).toMatchObject({ defaultPath: "/v/talk.final.qlproj" });
    const saved = calls(backend, "save_project");
    expect(saved[0].args.path).toBe("/p/first.qlproj");
    expect(saved[0].args.project).toMatchObject({
      videoPath: "/v/talk.final.mov",
      words: WORDS,
      modelId: "base",
      language: null,
    });
    await userEvent.click(tab("Export"));
    expect(screen.getByText("Saved first.qlproj")).toBeInTheDocument();

    act(() => backend.emit("menu://save-project"));
    await act(flush);
    expect(calls(backend, "save_project").map((c) => c.args.path)).toEqual(["/p/first.qlproj", "/p/first.qlproj"]);
    expect(calls(backend, "shell:dialog.save")).toHaveLength(1);

    act(() => backend.emit("menu://save-project-as"));
    await act(flush);
    expect(calls(backend, "shell:dialog.save")).toHaveLength(2);
    expect(calls(backend, "save_project").at(-1)!.args.path).toBe("/p/second.qlproj");
    expect(screen.getByText("Saved second.qlproj")).toBeInTheDocument();

    // A cancelled save-as keeps the last project and status.
    act(() => backend.emit("menu://save-project-as"));
    await act(flush);
    expect(calls(backend, "save_project")).toHaveLength(3);
    expect(screen.getByText("Saved second.qlproj")).toBeInTheDocument();
  });

  test("the menu saves an empty word list; nothing is saved before there is one", async () => {
    const { backend, finish } = setup({ dialogs: ["/p/empty.qlproj"] });
    await act(flush);
    act(() => backend.emit("menu://save-project"));
    await act(flush);
    expect(calls(backend, "shell:dialog.save")).toHaveLength(0);
    await finish([]);
    act(() => backend.emit("menu://save-project"));
    await act(flush);
    expect(calls(backend, "save_project")[0].args.project).toMatchObject({ words: [] });
  });
});

test("style changes merge into the style and a preset replaces it", async () => {
  const { backend, finish } = setup({ dialogs: ["/p/s.qlproj", "/p/s.qlproj"] });
  await act(flush);
  await finish(WORDS);
  await userEvent.click(tab("Style"));
  await userEvent.click(screen.getByRole("button", { name: "accent #ff3d81" }));
  act(() => backend.emit("menu://save-project"));
  await act(flush);
  const savedStyle = (n: number) => (calls(backend, "save_project")[n].args.project as { style: CaptionStyle }).style;
  expect(savedStyle(0)).toEqual({ ...DEFAULT_CAPTION_STYLE, accentColor: "#ff3d81" });
  await userEvent.click(screen.getByRole("button", { name: /Clean/ }));
  act(() => backend.emit("menu://save-project"));
  await act(flush);
  expect(savedStyle(1)).toEqual(BUILTIN_PRESETS.find((p) => p.name === "Clean")!.style);
});

test("a line's time seeks the preview to its first frame, and the preview's frame lights that line", async () => {
  // The second line starts a third of a frame after frame 30.
  const words = [w("Hello", 0, 0.5), w("there.", 0.5, 1.01), w("General", 1.01, 1.5), w("Kenobi.", 1.5, 2)];
  const { finish } = setup();
  await act(flush);
  await finish(words);
  expect(document.querySelector(".preview-frame .dt-preview-note")).toBeNull();
  const rows = () => [...document.querySelectorAll(".tx-row")].map((r) => r.classList.contains("active"));
  expect(rows()).toEqual([true, false]);
  await userEvent.click(screen.getAllByRole("button", { name: "0:01" })[0]);
  await act(flush);
  expect(rows()).toEqual([false, true]);
  expect(document.querySelector(".tx-row.active .tx-word.on")).toHaveTextContent("General");
});
