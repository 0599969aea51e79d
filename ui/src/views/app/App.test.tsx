import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { App, NO_AUDIO_TEXT, NOT_A_VIDEO_TEXT } from "./App";
import { DEFAULT_CAPTION_STYLE } from "../../captions/style";
import { install_fake_backend, type BackendCall } from "../../testing/fake_backend";
import { fake_key_value } from "../../testing/fake_key_value";
import type { ModelStatus } from "../../ipc/models";
import type { RecentItem } from "../../ipc/projects";
import { deferred } from "../../testing/deferred";
import { install_fake_canvas } from "../../testing/fake_canvas";
import { media_info } from "../../testing/media_info";
import { PUSHES_IN_FLIGHT } from "../../testing/export_plan";

const INFO = media_info({ width: 1080, height: 1920, durationSec: 12.5 });

function model(id: string, downloaded: boolean): ModelStatus {
  return {
    id,
    label: id[0].toUpperCase() + id.slice(1),
    blurb: "",
    filename: `ggml-${id}.bin`,
    sizeBytes: 1,
    sha256: "",
    englishOnly: false,
    downloaded,
    partialBytes: 0,
    damaged: false,
  };
}

type Handlers = Record<string, (c: BackendCall) => unknown>;

async function start(overrides: Handlers = {}) {
  let recents: RecentItem[] = [];
  const backend = install_fake_backend({
    sidecars_available: () => true,
    default_model_id: () => "base",
    list_models: () => [model("base", true)],
    models_disk_usage: () => 0,
    list_recents: () => recents,
    push_recent: ({ args }) => {
      const path = args.path as string;
      recents = [
        { path, name: path.split("/").pop()!, isProject: args.isProject as boolean, openedAt: "", exists: true },
        ...recents,
      ];
      return null;
    },
    probe_media: ({ args }) => {
      if (String(args.path).includes("missing")) throw `File not found: ${args.path}`;
      return { ...INFO, hasAudio: !String(args.path).includes("silent") };
    },
    ...overrides,
  });
  const { unmount } = render(<App />);
  await waitFor(() => expect(backend.listenerCount("drag://drop")).toBe(1));
  await waitFor(() => expect(backend.listenerCount("menu://settings")).toBe(1));
  const drop = (paths: string[]) => act(() => backend.emit("drag://drop", { paths, position: { x: 1, y: 1 } }));
  return { backend, drop, unmount };
}

function within_region(name: string) {
  return within(screen.getByRole("region", { name }));
}

// The open editor's workspace, and the path its title names.
async function editor() {
  const title = await waitFor(() => {
    const t = document.querySelector<HTMLElement>(".workspace .dt-editor-title");
    if (!t) throw new Error("no editor is open");
    return t;
  });
  return { path: title.title, workspace: title.closest(".workspace")! };
}
const drop_zone = () => screen.getByRole("button", { name: /Drop a video|Opening/ });
const probes = (calls: BackendCall[]) => calls.filter((c) => c.cmd === "probe_media").map((c) => c.args.path);

test.each([
  { paths: ["/v/Clip.MOV"], opens: "/v/Clip.MOV" },
  { paths: ["/v/notes.txt", "/v/a.mp4"], opens: "/v/a.mp4" },
])("dropping $paths opens $opens in the editor", async ({ paths, opens }) => {
  const { backend, drop } = await start();
  await drop(paths);
  expect((await editor()).path).toBe(opens);
  expect(probes(backend.calls)).toEqual([opens]);
  await waitFor(() =>
    expect(backend.calls.find((c) => c.cmd === "push_recent")?.args).toMatchObject({ path: opens, isProject: false }),
  );
});

test("a dropped file that is not a video shows the app's text; an empty drop says nothing", async () => {
  const { backend, drop } = await start();
  await drop([]);
  expect(screen.queryByText(NOT_A_VIDEO_TEXT)).not.toBeInTheDocument();
  await drop(["/v/notes.txt", "/v/archive.mp4.zip"]);
  expect(await screen.findByText(NOT_A_VIDEO_TEXT)).toBeInTheDocument();
  expect(probes(backend.calls)).toEqual([]);
});

test("two videos go to the batch queue, and so does one video dropped on the batch view", async () => {
  const { backend, drop } = await start();
  await drop(["/v/a.mp4", "/v/b.mkv"]);
  const batch = await screen.findByRole("region", { name: "Batch" });
  const names = () =>
    within(batch)
      .getAllByRole("listitem")
      .map((li) => li.querySelector(".dt-job-name")!.getAttribute("title"));
  expect(names()).toEqual(["/v/a.mp4", "/v/b.mkv"]);
  await drop(["/v/c.webm", "/v/a.mp4"]);
  expect(names()).toEqual(["/v/a.mp4", "/v/b.mkv", "/v/c.webm"]);
  expect(probes(backend.calls)).toEqual([]);
});

test("dragging a video across the window without dropping it opens nothing", async () => {
  const { backend } = await start();
  act(() => backend.emit("drag://enter", { paths: ["/v/a.mp4"] }));
  act(() => backend.emit("drag://over", { paths: ["/v/a.mp4"] }));
  expect(drop_zone()).toHaveClass("dragging");
  act(() => backend.emit("drag://leave", null));
  expect(drop_zone()).not.toHaveClass("dragging");
  expect(probes(backend.calls)).toEqual([]);
});

test("a video without sound keeps the home screen with the no-audio text", async () => {
  const { backend, drop } = await start();
  await drop(["/v/silent.mp4"]);
  expect(await screen.findByText(NO_AUDIO_TEXT)).toBeInTheDocument();
  expect(drop_zone()).toBeInTheDocument();
  expect(backend.commands()).not.toContain("push_recent");
});

test("a recent project whose video was moved shows the probe's failure", async () => {
  const project = { version: 1, videoPath: "/v/missing.mp4", words: [], style: {}, modelId: "base", language: null };
  await start({
    list_recents: () => [{ path: "/p/talk.qlproj", name: "talk.qlproj", isProject: true, openedAt: "", exists: true }],
    load_project: () => project,
    push_recent: () => null,
  });
  await userEvent.click(await screen.findByRole("button", { name: "talk.qlproj" }));
  expect(await screen.findByText("File not found: /v/missing.mp4")).toBeInTheDocument();
  expect(document.querySelector(".workspace")).toBeNull();
});

test("a project opens its video with the saved words, through the menu's dialog", async () => {
  const words = [{ text: "Hi", start: 0, end: 300 }];
  const { backend } = await start({
    "shell:dialog.open": () => "/p/talk.qlproj",
    load_project: () => ({ version: 1, videoPath: "/v/talk.mp4", words, style: {}, modelId: "small", language: "de" }),
  });
  act(() => backend.emit("menu://open-project"));
  const opened = await editor();
  expect(opened.path).toBe("/v/talk.mp4");
  expect(opened.workspace).toHaveTextContent("1 line");
  expect(backend.commands()).not.toContain("transcribe");
  expect(probes(backend.calls)).toEqual(["/v/talk.mp4"]);
});

test("the menu's open-video asks for one video with the video filter", async () => {
  const { backend } = await start({ "shell:dialog.open": () => "/v/a.m4v" });
  act(() => backend.emit("menu://open-video"));
  expect((await editor()).path).toBe("/v/a.m4v");
  expect(backend.calls.find((c) => c.cmd === "shell:dialog.open")!.args).toEqual({
    multiple: false,
    directory: false,
    filters: [{ name: "Video", extensions: ["mp4", "mov", "m4v", "webm", "mkv", "avi", "mpg", "mpeg", "wmv", "flv"] }],
  });
});

test("with only small downloaded and base chosen, the chosen model becomes small", async () => {
  await start({ list_models: () => [model("base", false), model("small", true)] });
  await waitFor(() => expect(screen.getByText(/^Using/)).toHaveTextContent("Using Small"));
});

test("the default model comes from the back end; a failing call leaves base, and failing tools count as missing", async () => {
  await start({
    list_models: () => [model("base", false)],
    default_model_id: () => Promise.reject("no"),
    sidecars_available: () => Promise.reject("no"),
  });
  expect(await screen.findByText(/The bundled video tools are missing/)).toBeInTheDocument();
  expect(screen.getByRole("heading", { name: "One quick setup step" })).toBeInTheDocument();
  expect(screen.getByRole("listitem")).toHaveClass("mm-row", "selected");
});

test("settings from the menu closes the open video, and going back shows home", async () => {
  const { backend, drop } = await start();
  await drop(["/v/a.mp4"]);
  await editor();
  act(() => backend.emit("menu://settings"));
  expect(await screen.findByRole("heading", { name: "Settings" })).toBeInTheDocument();
  await userEvent.click(screen.getByRole("button", { name: "‹ Back" }));
  expect(drop_zone()).toBeInTheDocument();
});

test("the settings view counts the presets saved in style-presets.json", async () => {
  const saved = [
    { name: "Night", style: DEFAULT_CAPTION_STYLE },
    { name: "Day", style: DEFAULT_CAPTION_STYLE },
  ];
  const kv = fake_key_value({ "style-presets.json": { presets: saved } });
  const { backend } = await start(kv.handlers);
  act(() => backend.emit("menu://settings"));
  await screen.findByRole("heading", { name: "Settings" });
  await waitFor(() => expect(screen.getByText("Saved presets").nextElementSibling).toHaveTextContent("2"));
});

test("the batch view keeps the open video behind it; close-video closes it", async () => {
  const { backend, drop } = await start();
  await drop(["/v/a.mp4"]);
  await editor();
  await drop(["/v/b.mp4", "/v/c.mp4"]);
  await userEvent.click(within_region("Batch").getByRole("button", { name: "‹ Back" }));
  expect((await editor()).path).toBe("/v/a.mp4");
  act(() => backend.emit("menu://close-video"));
  expect(await screen.findByRole("button", { name: /Drop a video/ })).toBeInTheDocument();
});

test("opening the same video again keeps its editor; another video builds a new one", async () => {
  const { drop } = await start();
  await drop(["/v/a.mp4"]);
  const first = (await editor()).workspace;
  await drop(["/v/a.mp4"]);
  await waitFor(async () => expect((await editor()).workspace).toBe(first));
  await drop(["/v/b.mp4"]);
  await waitFor(async () => expect((await editor()).path).toBe("/v/b.mp4"));
  expect((await editor()).workspace).not.toBe(first);
});

test("the drag and menu subscriptions end when the app goes away", async () => {
  const { backend, unmount } = await start();
  unmount();
  for (const event of [
    "drag://enter",
    "drag://over",
    "drag://leave",
    "drag://drop",
    "menu://open-video",
    "menu://settings",
  ])
    expect(backend.listenerCount(event)).toBe(0);
});

// A batch run of two videos held in the middle of the first one's export of `frames`
// frames, with an update ready to restart into.
async function batch_running(frames: number, overrides: Handlers = {}) {
  install_fake_canvas();
  const push = deferred();
  const started = await start({
    probe_media: () => ({ ...INFO, width: 64, height: 36 }),
    transcribe: () => [{ text: "hi", start: 0, end: 0.5 }],
    suggested_export_path: ({ args }) => String(args.sourcePath).replace(".mp4", "-captioned.mp4"),
    export_plan: () => ({ totalFrames: frames, fps: 30, bitrate: 2_000_000, pushesInFlight: PUSHES_IN_FLIGHT }),
    export_start: () => ({ jobId: "export-1", totalFrames: frames }),
    export_push_frame: () => push.promise.then(() => ({ framesWritten: 1, accepting: true })),
    export_finish: () => "/v/a-captioned.mp4",
    export_cancel: () => null,
    "shell:updater.check": () => ({ rid: 1, currentVersion: "0.2.0", version: "0.3.0", date: null, body: null }),
    "shell:updater.download_and_install": () => null,
    "shell:process.restart": () => null,
    ...overrides,
  });
  act(() => started.backend.emit("menu://check-updates"));
  await userEvent.click(await screen.findByRole("button", { name: "Update now" }));
  await screen.findByRole("button", { name: "Restart" });
  await started.drop(["/v/a.mp4", "/v/b.mp4"]);
  const startButton = await within_region("Batch").findByRole("button", { name: "Start (2)" });
  await waitFor(() => expect(startButton).toBeEnabled());
  await userEvent.click(startButton);
  await within_region("Batch").findByText("Exporting…");
  return { ...started, push };
}

test("the batch run goes on while the home screen shows", async () => {
  try {
    const { push } = await batch_running(2);
    await userEvent.click(within_region("Batch").getByRole("button", { name: "‹ Back" }));
    expect(drop_zone()).toBeInTheDocument();
    push.resolve(undefined);
    await userEvent.click(screen.getByRole("button", { name: "Batch…" }));
    await waitFor(() => expect(within_region("Batch").getAllByText("Done · 1 word")).toHaveLength(2));
  } finally {
    vi.unstubAllGlobals();
  }
});

describe("quitting or restarting during a batch run asks first", () => {
  afterEach(() => vi.unstubAllGlobals());

  type Backend = Awaited<ReturnType<typeof start>>["backend"];
  test.each([
    {
      to: "quit",
      leave: (backend: Backend) => act(() => backend.emit("window://close-requested")),
      left: (_: Backend, closed: boolean) => closed,
    },
    {
      to: "restart",
      leave: () => userEvent.click(screen.getByRole("button", { name: "Restart" })),
      left: (backend: Backend) => backend.commands().includes("shell:process.restart"),
    },
  ])(
    "$to: Cancel keeps the run going; Stop Queue stops it, waits for its video, then goes",
    async ({ to, leave, left }) => {
      const close = vi.spyOn(window, "close").mockImplementation(() => {});
      try {
        const { backend, push } = await batch_running(12);
        await leave(backend);
        expect(question()).toHaveTextContent(`Stop the batch queue and ${to}?`);
        await userEvent.click(within(question()).getByRole("button", { name: "Cancel" }));
        expect(screen.queryByRole("alertdialog")).toBeNull();
        expect(within_region("Batch").getByText("Exporting…")).toBeInTheDocument();
        expect(left(backend, close.mock.calls.length > 0)).toBe(false);

        await leave(backend);
        await userEvent.click(within(question()).getByRole("button", { name: "Stop Queue" }));
        expect(left(backend, close.mock.calls.length > 0)).toBe(false);
        push.resolve(undefined);
        await waitFor(() => expect(left(backend, close.mock.calls.length > 0)).toBe(true));
        expect(backend.commands()).toContain("export_cancel");
        expect(backend.commands()).not.toContain("export_finish");
        expect(backend.commands().filter((c) => c === "export_start")).toHaveLength(1);
      } finally {
        close.mockRestore();
      }
    },
  );

  test("the editor asks first; ‹ Videos leaves the editor without a word about the run", async () => {
    const close = vi.spyOn(window, "close").mockImplementation(() => {});
    try {
      const { backend, drop } = await batch_running(12, {
        transcribe: () => heard,
        prepare_preview: () => Promise.reject("no"),
      });
      await userEvent.click(within_region("Batch").getByRole("button", { name: "‹ Back" }));
      await drop(["/v/talk.mp4"]);
      await correct_line();
      await userEvent.click(screen.getByRole("button", { name: /Videos/ }));
      expect(question()).toHaveTextContent("Save changes to “talk” before closing?");
      await userEvent.click(within(question()).getByRole("button", { name: "Discard" }));
      expect(await screen.findByRole("button", { name: /Drop a video/ })).toBeInTheDocument();
      expect(screen.queryByRole("alertdialog")).toBeNull();

      await drop(["/v/talk.mp4"]);
      await correct_line();
      act(() => backend.emit("window://close-requested"));
      expect(question()).toHaveTextContent("Save changes to “talk” before closing?");
      await userEvent.click(within(question()).getByRole("button", { name: "Discard" }));
      await waitFor(() => expect(question()).toHaveTextContent("Stop the batch queue and quit?"));
      // Cancel here keeps the editor too: nothing stopped before the last answer.
      await userEvent.click(within(question()).getByRole("button", { name: "Cancel" }));
      expect(screen.getByRole("button", { name: "Hallo" })).toBeInTheDocument();
      expect(close).not.toHaveBeenCalled();
    } finally {
      close.mockRestore();
    }
  });
});

const heard = [{ text: "Hello", start: 0, end: 0.5 }];
async function correct_line() {
  await userEvent.click(await screen.findByRole("button", { name: "Hello" }));
  await userEvent.clear(screen.getByRole("textbox", { name: "Edit line" }));
  await userEvent.type(screen.getByRole("textbox", { name: "Edit line" }), "Hallo{Enter}");
}
const question = () => screen.getByRole("alertdialog");
const transcribed_with = (calls: BackendCall[]) =>
  calls.filter((c) => c.cmd === "transcribe").map((c) => c.args.modelId);
const model_menu = (where: ReturnType<typeof within> | typeof screen = screen) =>
  where.getByRole("combobox", { name: "Model" }) as HTMLSelectElement;
const options = (menu: HTMLSelectElement) => [...menu.options].map((o) => [o.value, o.textContent, o.disabled]);

describe("each screen's model is its own", () => {
  test("a model chosen on the batch screen is the queue's: the editor keeps its corrections and transcribes nothing", async () => {
    const { backend, drop } = await start({
      list_models: () => [model("base", true), model("small", true)],
      transcribe: () => heard,
      prepare_preview: () => Promise.reject("no"),
    });
    await drop(["/v/talk.mp4"]);
    await correct_line();
    await drop(["/v/a.mp4", "/v/b.mp4"]);
    await userEvent.selectOptions(model_menu(within_region("Batch")), "small");
    await userEvent.click(within_region("Batch").getByRole("button", { name: "‹ Back" }));
    expect(await screen.findByRole("button", { name: "Hallo" })).toBeInTheDocument();
    expect(model_menu()).toHaveValue("base");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(transcribed_with(backend.calls)).toEqual(["base"]);
    // The queue keeps its own choice.
    await drop(["/v/c.mp4", "/v/d.mp4"]);
    expect(model_menu(within_region("Batch"))).toHaveValue("small");
  });

  test("model files are read again when a screen shows: a deleted model is neither offered nor passed off as another", async () => {
    const onDisk = { base: true, small: true };
    const { drop } = await start({
      list_models: () => [model("base", onDisk.base), model("small", onDisk.small)],
      transcribe: () => heard,
      prepare_preview: () => Promise.reject("no"),
    });
    await waitFor(() => expect(screen.getByText(/^Using/)).toHaveTextContent("Using Base"));
    await drop(["/v/talk.mp4"]);
    await screen.findByRole("button", { name: "Hello" });
    onDisk.base = false;
    await drop(["/v/a.mp4", "/v/b.mp4"]);
    await waitFor(() => expect(options(model_menu(within_region("Batch")))).toEqual([["small", "Small", false]]));
    await userEvent.click(within_region("Batch").getByRole("button", { name: "‹ Back" }));
    // The editor's own model has gone: its menu says so and keeps it chosen.
    expect(options(model_menu())).toEqual([
      ["base", "Base (not downloaded)", true],
      ["small", "Small", false],
    ]);
    expect(model_menu()).toHaveValue("base");
    act(() => screen.getByRole("button", { name: /Videos/ }).click());
    await waitFor(() => expect(screen.getByText(/^Using/)).toHaveTextContent("Using Small"));
  });
});

describe("work is never lost on leaving", () => {
  async function corrected(overrides: Handlers = {}) {
    const started = await start({ transcribe: () => heard, prepare_preview: () => Promise.reject("no"), ...overrides });
    await started.drop(["/v/talk.mp4"]);
    await correct_line();
    return started;
  }

  test("‹ Videos with an edit asks; Cancel stays, Discard goes home", async () => {
    await corrected();
    await userEvent.click(screen.getByRole("button", { name: /Videos/ }));
    expect(question()).toHaveTextContent("Save changes to “talk” before closing?");
    await userEvent.click(within(question()).getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("button", { name: "Hallo" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: /Videos/ }));
    await userEvent.click(within(question()).getByRole("button", { name: "Discard" }));
    expect(await screen.findByRole("button", { name: /Drop a video/ })).toBeInTheDocument();
  });

  test("the question takes the focus, keeps Tab inside with the page inert, and gives the focus back", async () => {
    await corrected();
    const videos = screen.getByRole("button", { name: /Videos/ });
    for (const close of ["{Escape}", "cancel"]) {
      await userEvent.click(videos);
      const buttons = within(question()).getAllByRole("button");
      expect(buttons.map((b) => b.textContent)).toEqual(["Cancel", "Discard", "Save"]);
      expect(buttons[2]).toHaveFocus();
      expect(document.querySelector(".workspace")!.closest("[inert]")).not.toBeNull();
      await userEvent.tab();
      expect(buttons[0]).toHaveFocus();
      await userEvent.tab();
      await userEvent.tab();
      expect(buttons[2]).toHaveFocus();
      await userEvent.tab({ shift: true });
      expect(buttons[1]).toHaveFocus();
      if (close === "cancel") await userEvent.click(buttons[0]);
      else await userEvent.keyboard(close);
      expect(screen.queryByRole("alertdialog")).toBeNull();
      expect(videos).toHaveFocus();
      expect(document.querySelector("[inert]")).toBeNull();
    }
  });

  test("over the batch screen one Escape answers the question alone", async () => {
    const { backend, drop } = await corrected();
    await drop(["/v/a.mp4", "/v/b.mp4"]);
    await screen.findByRole("heading", { level: 1, name: "Batch" });
    act(() => backend.emit("menu://close-video"));
    await screen.findByRole("alertdialog");
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("heading", { level: 1, name: "Batch" })).toBeInTheDocument();
  });

  test("opening another video with an edit asks, and Save saves before it opens", async () => {
    const { drop, backend } = await corrected({
      "shell:dialog.save": () => "/p/talk.qlproj",
      suggested_project_path: () => "/v/talk.qlproj",
      save_project: () => null,
    });
    await drop(["/v/other.mp4"]);
    await userEvent.click(within(question()).getByRole("button", { name: "Save" }));
    await waitFor(async () => expect((await editor()).path).toBe("/v/other.mp4"));
    const saved = backend.calls.find((c) => c.cmd === "save_project")!;
    expect(saved.args).toMatchObject({ path: "/p/talk.qlproj", project: { words: [{ text: "Hallo" }] } });
  });

  test("a close request closes at once without changes, and asks with them", async () => {
    const close = vi.spyOn(window, "close").mockImplementation(() => {});
    try {
      const { backend } = await corrected();
      act(() => backend.emit("window://close-requested"));
      await userEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
      expect(close).not.toHaveBeenCalled();
      act(() => backend.emit("window://close-requested"));
      await userEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Discard" }));
      await waitFor(() => expect(close).toHaveBeenCalledOnce());
      // The confirmed leave ended the editor; nothing is left to lose, so the next request
      // closes without a word.
      await screen.findByRole("button", { name: /Drop a video/ });
      act(() => backend.emit("window://close-requested"));
      await waitFor(() => expect(close).toHaveBeenCalledTimes(2));
      expect(screen.queryByRole("alertdialog")).toBeNull();
    } finally {
      close.mockRestore();
    }
  });
});

// An editor whose exact export waits on its frames until the test lets them go.
async function exporting() {
  install_fake_canvas();
  const push = deferred();
  const started = await start({
    transcribe: () => heard,
    prepare_preview: () => Promise.reject("no"),
    suggested_export_path: () => "/v/talk-captioned.mp4",
    "shell:dialog.save": () => "/out/talk.mp4",
    export_plan: () => ({ totalFrames: 12, fps: 30, bitrate: 2_000_000, pushesInFlight: PUSHES_IN_FLIGHT }),
    export_start: () => ({ jobId: "export-0", totalFrames: 12 }),
    export_push_frame: () => push.promise.then(() => ({ framesWritten: 1, accepting: true })),
    export_finish: () => "/out/talk.mp4",
    export_cancel: () => null,
  });
  await started.drop(["/v/talk.mp4"]);
  await screen.findByRole("button", { name: "Hello" });
  await userEvent.click(screen.getByRole("tab", { name: "Export" }));
  await userEvent.click(screen.getByRole("button", { name: "Export .MP4" }));
  await screen.findByText("Burning in captions…");
  return { ...started, push };
}

describe("a running export is never dropped without a word", () => {
  afterEach(() => vi.unstubAllGlobals());

  test("‹ Videos during an export asks; Cancel keeps the editor and its export, Stop Export stops it", async () => {
    const { backend, push } = await exporting();
    await userEvent.click(screen.getByRole("button", { name: /Videos/ }));
    expect(question()).toHaveTextContent("Stop exporting “talk” and close it?");
    await userEvent.click(within(question()).getByRole("button", { name: "Cancel" }));
    expect(screen.getByText("Burning in captions…")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: /Videos/ }));
    await userEvent.click(within(question()).getByRole("button", { name: "Stop Export" }));
    push.resolve(undefined);
    expect(await screen.findByRole("button", { name: /Drop a video/ })).toBeInTheDocument();
    expect(backend.commands()).toContain("export_cancel");
    expect(backend.commands()).not.toContain("export_finish");
  });

  test("a close request during an export, with nothing unsaved, asks; the export ends before the window", async () => {
    const close = vi.spyOn(window, "close").mockImplementation(() => {});
    try {
      const { backend, push } = await exporting();
      act(() => backend.emit("window://close-requested"));
      await userEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
      expect(close).not.toHaveBeenCalled();
      act(() => backend.emit("window://close-requested"));
      await userEvent.click(
        within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Stop Export" }),
      );
      expect(close).not.toHaveBeenCalled();
      push.resolve(undefined);
      await waitFor(() => expect(close).toHaveBeenCalledOnce());
      expect(backend.commands()).toContain("export_cancel");
      expect(backend.commands()).not.toContain("export_finish");
    } finally {
      close.mockRestore();
    }
  });
});

test("Restart after an update takes the way out: unsaved work asks, Cancel stays, Discard restarts", async () => {
  const { backend } = await start({
    transcribe: () => heard,
    prepare_preview: () => Promise.reject("no"),
    "shell:updater.check": () => ({ rid: 1, currentVersion: "0.2.0", version: "0.3.0", date: null, body: null }),
    "shell:updater.download_and_install": () => null,
    "shell:process.restart": () => null,
  });
  await backend.emit("drag://drop", { paths: ["/v/talk.mp4"] });
  await correct_line();
  act(() => backend.emit("menu://check-updates"));
  await userEvent.click(await screen.findByRole("button", { name: "Update now" }));
  await userEvent.click(await screen.findByRole("button", { name: "Restart" }));
  expect(question()).toHaveTextContent("Save changes to “talk” before restarting?");
  await userEvent.click(within(question()).getByRole("button", { name: "Cancel" }));
  expect(backend.commands()).not.toContain("shell:process.restart");
  expect(screen.getByRole("button", { name: "Hallo" })).toBeInTheDocument();
  await userEvent.click(screen.getByRole("button", { name: "Restart" }));
  await userEvent.click(within(question()).getByRole("button", { name: "Discard" }));
  await waitFor(() => expect(backend.commands()).toContain("shell:process.restart"));
});

test("the leaving question says where the user is going, what is at stake, and marks Discard", async () => {
  const { backend } = await start({ transcribe: () => heard, prepare_preview: () => Promise.reject("no") });
  await backend.emit("drag://drop", { paths: ["/v/talk.mp4"] });
  await correct_line();
  for (const [go, title] of [
    [() => backend.emit("menu://settings"), "Save changes to “talk” before going to Settings?"],
    [
      () => backend.emit("drag://drop", { paths: ["/v/other.mp4"] }),
      "Save changes to “talk” before opening another file?",
    ],
    [() => backend.emit("menu://close-video"), "Save changes to “talk” before closing?"],
  ] as const) {
    await act(async () => void (await go()));
    const asked = await screen.findByRole("alertdialog");
    expect(within(asked).getByText(title)).toBeInTheDocument();
    expect(asked).toHaveAccessibleDescription(
      "If you don’t save, your corrections to the transcript and your style changes will be lost.",
    );
    expect(within(asked).getByRole("button", { name: "Discard" })).toHaveClass("destructive");
    await userEvent.click(within(asked).getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("button", { name: "Hallo" })).toBeInTheDocument();
  }
});

test("a damaged project opened from inside the editor says so in the editor, which stays", async () => {
  const raw = "This project file could not be read: expected value at line 1 column 1";
  const { backend } = await start({
    transcribe: () => heard,
    prepare_preview: () => Promise.reject("no"),
    "shell:dialog.open": () => "/p/broken.qlproj",
    load_project: () => Promise.reject(raw),
  });
  await backend.emit("drag://drop", { paths: ["/v/talk.mp4"] });
  await screen.findByRole("button", { name: "Hello" });
  await act(async () => void backend.emit("menu://open-project"));
  const shown = await screen.findByRole("alert");
  expect(shown).toHaveTextContent(
    "This project file could not be read: it is damaged, or it is not a Quillet project. Open another project, or open its video again.",
  );
  expect(within(shown).getByText("expected value at line 1 column 1")).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Hello" })).toBeInTheDocument();
  await userEvent.click(within(shown).getByRole("button", { name: "Dismiss" }));
  expect(screen.queryByRole("alert")).toBeNull();
});

test("a project opened from the recent list saves back to its file without a dialog", async () => {
  const { backend } = await start({
    list_recents: () => [{ path: "/p/talk.qlproj", name: "talk.qlproj", isProject: true, openedAt: "", exists: true }],
    load_project: () => ({
      version: 1,
      videoPath: "/v/talk.mp4",
      words: heard,
      style: {},
      modelId: "base",
      language: null,
    }),
    push_recent: () => null,
    save_project: () => null,
    prepare_preview: () => Promise.reject("no"),
  });
  await userEvent.click(await screen.findByRole("button", { name: "talk.qlproj" }));
  await correct_line();
  act(() => backend.emit("menu://save-project"));
  await waitFor(() => expect(backend.commands()).toContain("save_project"));
  expect(backend.calls.find((c) => c.cmd === "save_project")!.args).toMatchObject({
    path: "/p/talk.qlproj",
    project: { words: [{ text: "Hallo" }] },
  });
  expect(backend.commands()).not.toContain("shell:dialog.save");
});

test("reopening a project for the video already open shows that project's words and style", async () => {
  const project = (word: string, accentColor: string) => ({
    version: 1,
    videoPath: "/v/talk.mp4",
    words: [{ text: word, start: 0, end: 0.5 }],
    style: { ...DEFAULT_CAPTION_STYLE, accentColor },
    modelId: "base",
    language: null,
  });
  const projects: Record<string, unknown> = {
    "/p/a.qlproj": project("First", "#111111"),
    "/p/b.qlproj": project("Second", "#222222"),
  };
  const picks = ["/p/a.qlproj", "/p/b.qlproj"];
  const { backend } = await start({
    "shell:dialog.open": () => picks.shift(),
    load_project: ({ args }) => projects[args.path as string],
    prepare_preview: () => Promise.reject("no"),
  });
  act(() => backend.emit("menu://open-project"));
  expect(await screen.findByRole("button", { name: "First" })).toBeInTheDocument();
  act(() => backend.emit("menu://open-project"));
  expect(await screen.findByRole("button", { name: "Second" })).toBeInTheDocument();
  await userEvent.click(screen.getByRole("tab", { name: "Style" }));
  expect(screen.getByLabelText("Accent color")).toHaveValue("#222222");
});

test("a project whose style lacks fields opens with the defaults in their place", async () => {
  const { backend } = await start({
    "shell:dialog.open": () => "/p/old.qlproj",
    load_project: () => ({
      version: 1,
      videoPath: "/v/talk.mp4",
      words: [{ text: "Old", start: 0, end: 0.5 }],
      style: { accentColor: "#123456", fontSizePx: "big" },
      modelId: "base",
      language: null,
    }),
    prepare_preview: () => Promise.reject("no"),
  });
  act(() => backend.emit("menu://open-project"));
  expect(await screen.findByRole("button", { name: "Old" })).toBeInTheDocument();
  await userEvent.click(screen.getByRole("tab", { name: "Style" }));
  expect(screen.getByLabelText("Accent color")).toHaveValue("#123456");
});

test("a preset saved in the editor shows in the settings count at once", async () => {
  const kv = fake_key_value();
  const { backend, drop } = await start({
    ...kv.handlers,
    transcribe: () => [{ text: "Hi", start: 0, end: 0.5 }],
    prepare_preview: () => Promise.reject("no"),
  });
  await drop(["/v/talk.mp4"]);
  await userEvent.click(await screen.findByRole("tab", { name: "Style" }));
  await userEvent.click(screen.getByRole("button", { name: "Save current style as a preset" }));
  await userEvent.type(screen.getByPlaceholderText("Preset name"), "Mine{Enter}");
  await waitFor(() => expect(kv.files.get("style-presets.json")).toBeTruthy());
  act(() => backend.emit("menu://settings"));
  await screen.findByRole("heading", { name: "Settings" });
  await waitFor(() => expect(screen.getByText("Saved presets").nextElementSibling).toHaveTextContent("1"));
});

test("every screen change puts the focus on the new screen's heading; Escape leaves settings and batch", async () => {
  const { backend } = await start();
  const dropZone = () => screen.findByRole("button", { name: /Drop a video/ });
  expect(await screen.findByRole("heading", { level: 1, name: "Your videos" })).toBeInTheDocument();
  const first = await dropZone();
  expect(first).toHaveFocus();
  await userEvent.click(screen.getByRole("button", { name: "Batch…" }));
  expect(await screen.findByRole("heading", { level: 1, name: "Batch" })).toHaveFocus();
  await userEvent.keyboard("{Escape}");
  expect(await dropZone()).toHaveFocus();
  expect(first).not.toBeInTheDocument();
  act(() => backend.emit("menu://settings"));
  expect(await screen.findByRole("heading", { level: 1, name: "Settings" })).toHaveFocus();
  await userEvent.keyboard("{Escape}");
  expect(await dropZone()).toHaveFocus();
});

test("an Escape that a control answers stays with it", async () => {
  const { backend } = await start();
  act(() => backend.emit("menu://settings"));
  const heading = await screen.findByRole("heading", { name: "Settings" });
  heading.addEventListener("keydown", (e) => e.preventDefault());
  await userEvent.keyboard("{Escape}");
  expect(screen.getByRole("heading", { name: "Settings" })).toBeInTheDocument();
});

test("an opened video puts the focus on the editor's title; Videos goes back to the drop zone", async () => {
  install_fake_canvas();
  const { drop } = await start();
  await drop(["/v/talk.mp4"]);
  await editor();
  expect(screen.getByRole("heading", { level: 1, name: "talk" })).toHaveFocus();
  expect(screen.getByRole("main")).toBeInTheDocument();
  await userEvent.click(screen.getByRole("button", { name: /Videos/ }));
  await waitFor(() => expect(drop_zone()).toHaveFocus());
});
