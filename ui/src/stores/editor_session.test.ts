import { DEFAULT_CAPTION_STYLE } from "../captions/style";
import type { Word } from "../captions/timing";
import { set_transport } from "../ipc";
import { deferred, flush, type Deferred } from "../testing/deferred";
import { install_fake_backend, type BackendCall } from "../testing/fake_backend";
import { install_fake_canvas } from "../testing/fake_canvas";
import { media_info } from "../testing/media_info";
import { PUSHES_IN_FLIGHT } from "../testing/export_plan";
import { EditorSession, type Answer } from "./editor_session";
import type { RestoredSession } from "./projects";
import { ProjectsStore } from "./projects";

const w = (text: string, start: number, end: number): Word => ({ text, start, end });
const HEARD = [w("Hello", 0, 0.5), w("there.", 0.5, 1)];
const FIXED = [w("Hallo", 0, 0.5), w("there.", 0.5, 1)];

function setup(
  opts: {
    restored?: RestoredSession;
    dialogs?: (string | null)[];
    handlers?: Record<string, (c: BackendCall) => unknown>;
  } = {},
) {
  const runs: Deferred<Word[]>[] = [];
  const dialogs = [...(opts.dialogs ?? [])];
  const backend = install_fake_backend({
    list_recents: () => [],
    push_recent: () => null,
    transcribe: () => {
      const d = deferred<Word[]>();
      runs.push(d);
      return d.promise;
    },
    "shell:dialog.save": () => (dialogs.length ? dialogs.shift() : null),
    suggested_project_path: () => "/v/talk.qlproj",
    suggested_export_path: () => "/v/talk-captioned.mp4",
    save_project: () => null,
    "shell:fs.write_text_file": () => null,
    ...opts.handlers,
  });
  const session = new EditorSession(
    "/v/talk.mp4",
    media_info({ width: 64, height: 36, durationSec: 5 }),
    new ProjectsStore(),
    "base",
    opts.restored ?? null,
  );
  const heard = async (words: Word[]) => {
    runs.at(-1)!.resolve(words);
    await flush();
  };
  const calls = (cmd: string) => backend.calls.filter((c) => c.cmd === cmd);
  return { backend, session, runs, heard, calls };
}

// Runs `leaving` and answers the question it asks, if it asks one.
async function answered(session: EditorSession, leaving: Promise<boolean>, answer: Answer | null) {
  await flush();
  expect(session.getState().question).toBe(answer === null ? null : "leave");
  if (answer) session.reply(answer);
  return leaving;
}

afterEach(() => set_transport(null));

describe("leaving asks only when work would be lost", () => {
  test.each<[string, (s: EditorSession) => void, boolean]>([
    ["nothing changed", () => {}, false],
    ["a corrected word", (s) => s.setWords(FIXED), true],
    ["a corrected word put back", (s) => (s.setWords(FIXED), s.setWords([...HEARD])), false],
    ["a style change", (s) => s.changeStyle({ accentColor: "#ff0000" }), true],
    ["a new language, transcribed anew", (s) => s.setLanguage("de"), false],
  ])("a transcribed video with %s", async (_, change, asks) => {
    const { session, heard } = setup();
    session.begin();
    await heard(HEARD);
    change(session);
    if (session.transcribing) await heard(FIXED);
    expect(await answered(session, session.confirmLeave(), asks ? "discard" : null)).toBe(true);
  });

  test.each<[string, (s: EditorSession) => void, boolean]>([
    ["unchanged", () => {}, false],
    ["with a corrected word", (s) => s.setWords(FIXED), true],
    ["with another preset", (s) => s.replaceStyle({ ...DEFAULT_CAPTION_STYLE, uppercase: false }), true],
  ])("a reopened project %s", async (_, change, asks) => {
    const { session } = setup({ restored: { words: HEARD, style: DEFAULT_CAPTION_STYLE, language: null } });
    session.begin();
    change(session);
    expect(await answered(session, session.confirmLeave(), asks ? "discard" : null)).toBe(true);
  });

  test("Cancel stays; Save saves and goes; a cancelled save dialog stays; after a save nothing asks", async () => {
    const { session, heard, calls } = setup({ dialogs: [null, "/p/talk.qlproj"] });
    session.begin();
    await heard(HEARD);
    session.setWords(FIXED);
    expect(await answered(session, session.confirmLeave(), "cancel")).toBe(false);
    expect(await answered(session, session.confirmLeave(), "save")).toBe(false);
    expect(calls("save_project")).toHaveLength(0);
    expect(await answered(session, session.confirmLeave(), "save")).toBe(true);
    expect(calls("save_project")[0].args).toMatchObject({ path: "/p/talk.qlproj", project: { words: FIXED } });
    expect(await answered(session, session.confirmLeave(), null)).toBe(true);
    session.changeStyle({ wordPop: false });
    expect(await answered(session, session.confirmLeave(), "discard")).toBe(true);
  });

  test("a failed save keeps the editor and says why", async () => {
    const { session, heard } = setup({
      dialogs: ["/p/talk.qlproj"],
      handlers: { save_project: () => Promise.reject("Permission denied (os error 13)") },
    });
    session.begin();
    await heard(HEARD);
    session.setWords(FIXED);
    expect(await answered(session, session.confirmLeave(), "save")).toBe(false);
    expect(session.getState().fileError).toEqual({
      text: "The project could not be written to that folder. Choose a folder you may write to, then try again.",
      details: "Permission denied (os error 13)",
      model: false,
    });
  });

  test("an open line edit counts, and is committed before the question", async () => {
    const { session, heard } = setup();
    session.begin();
    await heard(HEARD);
    session.holdOpenEdit(() => session.setWords(FIXED));
    expect(await answered(session, session.confirmLeave(), "discard")).toBe(true);
    expect(session.getState().words).toEqual(FIXED);
  });
});

describe("transcribing again", () => {
  test("the words stay until the new run delivers, and a failure leaves them with its error", async () => {
    const { session, heard, runs } = setup();
    session.begin();
    await heard(HEARD);
    session.transcribe();
    expect(session.getState().words).toBe(HEARD);
    runs[1].reject("The Base model has not been downloaded yet.");
    await flush();
    expect(session.getState().words).toBe(HEARD);
    expect(session.transcriber.getState()).toMatchObject({
      stage: "error",
      error: "The Base model has not been downloaded yet.",
    });
    session.setModel("small");
    await heard(FIXED);
    expect(session.getState().words).toBe(FIXED);
  });

  test("asks only when the words hold corrections", async () => {
    const { session, heard } = setup();
    session.begin();
    await heard(HEARD);
    await expect(session.confirmRetranscribe()).resolves.toBe(true);
    session.setWords(FIXED);
    const asked = session.confirmRetranscribe();
    expect(session.getState().question).toBe("retranscribe");
    session.reply("cancel");
    await expect(asked).resolves.toBe(false);
    const again = session.confirmRetranscribe();
    session.reply("transcribe");
    await expect(again).resolves.toBe(true);
  });
});

describe("saves and exports take the words as typed", () => {
  test.each<[string, (s: EditorSession) => Promise<unknown>, string, (c: BackendCall) => unknown]>([
    [
      "the project save",
      (s) => s.save(false),
      "save_project",
      (c) => (c.args.project as { words: Word[] }).words[0].text,
    ],
    [
      "the SRT export",
      (s) => s.exportSubtitles("srt"),
      "shell:fs.write_text_file",
      (c) => (c.args.contents as string).split("\n")[2].split(" ")[0],
    ],
  ])("%s commits the open line edit first", async (_, run, cmd, firstWord) => {
    const { session, heard, calls } = setup({ dialogs: ["/out/talk.file"] });
    session.begin();
    await heard(HEARD);
    session.holdOpenEdit(() => session.setWords(FIXED));
    await run(session);
    expect(firstWord(calls(cmd)[0])).toBe("Hallo");
  });
});

describe("one at a time", () => {
  test("a second video export while the first asks for its file does nothing", async () => {
    const dialog = deferred<string | null>();
    const { session, heard, calls } = setup({ handlers: { "shell:dialog.save": () => dialog.promise } });
    session.begin();
    await heard(HEARD);
    const first = session.exportVideo();
    expect(session.getState().videoExportBusy).toBe(true);
    await session.exportVideo();
    await flush();
    expect(calls("shell:dialog.save")).toHaveLength(1);
    dialog.resolve(null);
    await first;
    expect(session.getState().videoExportBusy).toBe(false);
  });

  test("a second save while the first asks for its file does nothing", async () => {
    const dialog = deferred<string | null>();
    const { session, heard, calls } = setup({ handlers: { "shell:dialog.save": () => dialog.promise } });
    session.begin();
    await heard(HEARD);
    const first = session.save(false);
    expect(await session.save(false)).toBe(false);
    dialog.resolve("/p/a.qlproj");
    expect(await first).toBe(true);
    expect(calls("shell:dialog.save")).toHaveLength(1);
    expect(calls("save_project")).toHaveLength(1);
  });
});

test("a subtitle file that cannot be written says so in the export tab", async () => {
  const { session, heard } = setup({
    dialogs: ["/full/talk.srt"],
    handlers: {
      "shell:fs.write_text_file": () =>
        Promise.reject(
          "failed to write file at path: /full/talk.srt with error: No space left on device (os error 28)",
        ),
    },
  });
  session.begin();
  await heard(HEARD);
  await session.exportSubtitles("srt");
  expect(session.getState().fileError).toEqual({
    text: "The subtitle file needs more space than the disk has left. Free some space, then try again.",
    details: "failed to write file at path: /full/talk.srt with error: No space left on device (os error 28)",
    model: false,
  });
  expect(session.getState().status).toBeNull();
});

describe("the one way out", () => {
  // A session whose exact export waits on its first frames until the test lets them go.
  async function exporting(opts: { fixed?: boolean } = {}) {
    install_fake_canvas();
    const push = deferred();
    const frames = PUSHES_IN_FLIGHT + 2;
    const t = setup({
      dialogs: ["/out/talk.mp4"],
      handlers: {
        cancel_transcription: () => null,
        export_plan: () => ({ totalFrames: frames, fps: 30, bitrate: 1_000_000, pushesInFlight: PUSHES_IN_FLIGHT }),
        export_start: () => ({ jobId: "export-0", totalFrames: frames }),
        export_push_frame: () => push.promise.then(() => ({ framesWritten: 1, accepting: true })),
        export_finish: () => "/out/talk.mp4",
        export_cancel: () => null,
      },
    });
    t.session.setExportMode("exact");
    t.session.begin();
    await t.heard(HEARD);
    if (opts.fixed) t.session.setWords(FIXED);
    const run = t.session.exportVideo();
    await flush();
    expect(t.session.exportRunning).toBe(true);
    return { ...t, push, run };
  }
  afterEach(() => vi.unstubAllGlobals());

  // Answers every question as it comes, in order, lets the frames go on, and says which
  // questions were asked.
  async function leaving(session: EditorSession, answers: Answer[], push?: Deferred<unknown>) {
    const asked: (string | null)[] = [];
    const left = session.leave();
    for (const a of answers) {
      await flush();
      asked.push(session.getState().question);
      session.reply(a);
    }
    await flush();
    push?.resolve(undefined);
    const result = await left;
    return { asked, result };
  }

  test.each<[string, boolean, Answer[], string[], boolean]>([
    ["an export: Cancel keeps it", false, ["cancel"], ["stop-export"], false],
    ["an export: Stop Export stops it", false, ["stop"], ["stop-export"], true],
    [
      "unsaved work and an export: Discard, then Cancel keeps both",
      true,
      ["discard", "cancel"],
      ["leave", "stop-export"],
      false,
    ],
    [
      "unsaved work and an export: Discard, then Stop Export",
      true,
      ["discard", "stop"],
      ["leave", "stop-export"],
      true,
    ],
    ["unsaved work and an export: Cancel asks nothing more", true, ["cancel"], ["leave"], false],
  ])("leaving with %s", async (_, fixed, answers, questions, goes) => {
    const { session, calls, push, run } = await exporting({ fixed });
    expect(session.getState().exportState.kind).toBe("running");
    const { asked, result } = await leaving(session, answers, push);
    expect(asked).toEqual(questions);
    expect(result).toBe(goes);
    if (goes) {
      // The export was stopped, its file removed, before the leave said it was done.
      expect(calls("export_cancel")).toHaveLength(1);
      expect(session.exportRunning).toBe(false);
    }
    await run;
    expect(calls("export_cancel")).toHaveLength(goes ? 1 : 0);
    expect(calls("export_finish")).toHaveLength(goes ? 0 : 1);
    expect(session.getState().words).toEqual(fixed ? FIXED : HEARD);
  });

  test("a dropped session cancels its transcription, stops following it and starts nothing more", async () => {
    const { session, calls, heard, runs } = setup({ handlers: { cancel_transcription: () => null } });
    session.begin();
    expect(session.transcribing).toBe(true);
    await session.dispose();
    expect(calls("cancel_transcription")).toHaveLength(1);
    await heard(HEARD);
    expect(session.getState().words).toBeNull();
    session.transcribe();
    session.setModel("small");
    await session.exportVideo();
    expect(runs).toHaveLength(1);
    expect(calls("shell:dialog.save")).toHaveLength(0);
  });

  test("nothing to lose and nothing running: the session goes without a question", async () => {
    const { session, heard, calls } = setup();
    session.begin();
    await heard(HEARD);
    expect(await leaving(session, [])).toEqual({ asked: [], result: true });
    expect(calls("cancel_transcription")).toHaveLength(0);
  });
});

describe("the session's model is its own", () => {
  test("the first display transcribes with the model it opened with; only setModel transcribes anew", async () => {
    const { session, runs, calls, heard } = setup();
    session.begin();
    session.begin();
    expect(calls("transcribe").map((c) => c.args.modelId)).toEqual(["base"]);
    await heard(HEARD);
    session.setModel("base");
    expect(runs).toHaveLength(1);
    session.setModel("small");
    expect(calls("transcribe").map((c) => c.args.modelId)).toEqual(["base", "small"]);
    expect(session.getState().modelId).toBe("small");
  });

  test("a reopened project saves to the file it came from, without a dialog; save-as asks", async () => {
    const { session, calls } = setup({
      restored: { words: HEARD, style: DEFAULT_CAPTION_STYLE, language: null, projectPath: "/p/talk.qlproj" },
      dialogs: ["/p/copy.qlproj"],
    });
    session.begin();
    session.setWords(FIXED);
    expect(await session.save(false)).toBe(true);
    expect(calls("shell:dialog.save")).toHaveLength(0);
    expect(calls("save_project")[0].args).toMatchObject({ path: "/p/talk.qlproj", project: { words: FIXED } });
    expect(await session.save(true)).toBe(true);
    expect(calls("save_project")[1].args.path).toBe("/p/copy.qlproj");
    expect(session.getState().projectPath).toBe("/p/copy.qlproj");
  });
});

describe("a project's createdAt", () => {
  const created = "2025-01-02T03:04:05.678Z";
  const stamps = (calls: (cmd: string) => BackendCall[]) =>
    calls("save_project").map((c) => c.args.project as { createdAt: string; updatedAt: string });

  test("is the opened file's on every save", async () => {
    const { session, calls } = setup({
      restored: {
        words: HEARD,
        style: DEFAULT_CAPTION_STYLE,
        language: null,
        projectPath: "/p/t.qlproj",
        createdAt: created,
      },
      dialogs: ["/p/copy.qlproj"],
    });
    session.begin();
    expect(await session.save(false)).toBe(true);
    expect(await session.save(true)).toBe(true);
    expect(stamps(calls).map((p) => p.createdAt)).toEqual([created, created]);
    expect(stamps(calls)[0].updatedAt).not.toBe(created);
  });

  test("of new work is its first save's, kept by the saves after it", async () => {
    const { session, heard, calls } = setup({ dialogs: ["/v/talk.qlproj"] });
    session.begin();
    await heard(HEARD);
    expect(await session.save(false)).toBe(true);
    await new Promise((r) => setTimeout(r, 5));
    expect(await session.save(false)).toBe(true);
    const [first, second] = stamps(calls);
    expect(second.createdAt).toBe(first.createdAt);
    expect(second.updatedAt).not.toBe(first.updatedAt);
  });
});
