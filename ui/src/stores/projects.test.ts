import type { RecentItem } from "../ipc/projects";
import { ProjectsStore } from "./projects";
import { install_fake_backend } from "../testing/fake_backend";
import { DEFAULT_CAPTION_STYLE } from "../captions/style";

const settle = () => new Promise((r) => setTimeout(r, 0));
const STAMP = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

// A back end with a working recent list and project files in memory.
function backend(overrides: Record<string, (c: { args: Record<string, unknown> }) => unknown> = {}) {
  let recents: RecentItem[] = [];
  const files = new Map<string, unknown>();
  const fake = install_fake_backend({
    list_recents: () => recents,
    push_recent: ({ args }) => {
      const path = args.path as string;
      recents = [
        {
          path,
          name: path.split("/").pop()!,
          isProject: args.isProject as boolean,
          openedAt: args.now as string,
          exists: true,
        },
        ...recents.filter((r) => r.path !== path),
      ];
      return null;
    },
    clear_recents: () => ((recents = []), null),
    suggested_project_path: ({ args }) => (args.videoPath as string).replace(/\.[^.]+$/, ".qlproj"),
    save_project: ({ args }) => (files.set(args.path as string, args.project), null),
    load_project: ({ args }) => {
      const p = files.get(args.path as string) as { version: number } | undefined;
      if (!p) throw `File not found: ${args.path}`;
      if (p.version > 1) throw "This project was saved by a newer version of Quillet.";
      return p;
    },
    "shell:dialog.save": () => null,
    "shell:dialog.open": () => null,
    ...overrides,
  });
  return { fake, files };
}

const work = {
  videoPath: "/videos/My Talk.mp4",
  words: [{ text: "Hi", start: 0, end: 400 }],
  style: DEFAULT_CAPTION_STYLE,
  modelId: "base",
  language: null,
};

test("saving new work proposes the file beside the video; cancelling the dialog does nothing else", async () => {
  const { fake } = backend();
  const store = new ProjectsStore();
  await settle();
  expect(await store.saveAs(work)).toBeNull();
  expect(fake.commands()).toEqual(["list_recents", "set_aside_files", "suggested_project_path", "shell:dialog.save"]);
  expect(fake.calls[2].args).toEqual({ videoPath: "/videos/My Talk.mp4" });
  expect(fake.calls[3].args).toEqual({
    defaultPath: "/videos/My Talk.qlproj",
    filters: [{ name: "Quillet project", extensions: ["qlproj"] }],
  });
});

test("a save writes the document in order, remembers it, and saving again asks nothing and keeps createdAt", async () => {
  const { fake, files } = backend({ "shell:dialog.save": () => "/videos/talk.qlproj" });
  const store = new ProjectsStore();
  const path = await store.saveAs(work);
  expect(path).toBe("/videos/talk.qlproj");
  const first = files.get(path!) as Record<string, unknown>;
  expect(Object.keys(first)).toEqual([
    "version",
    "videoPath",
    "words",
    "style",
    "modelId",
    "language",
    "createdAt",
    "updatedAt",
  ]);
  expect(first.version).toBe(1);
  expect(first.createdAt).toMatch(STAMP);
  expect(first.updatedAt).toBe(first.createdAt);
  expect(store.recents[0]).toMatchObject({ path, isProject: true });

  fake.calls.length = 0;
  await new Promise((r) => setTimeout(r, 5));
  expect(await store.saveAs({ ...work, path, createdAt: first.createdAt as string })).toBe(path);
  expect(fake.commands()).toEqual(["save_project", "push_recent", "list_recents", "set_aside_files"]);
  const second = files.get(path!) as Record<string, unknown>;
  expect(second.createdAt).toBe(first.createdAt);
  expect(second.updatedAt).toMatch(STAMP);
  expect(second.updatedAt).not.toBe(first.updatedAt);
  expect(fake.calls[1].args).toEqual({ path, isProject: true, now: expect.stringMatching(STAMP) });
});

test("a name chosen without the project extension gets it, so the video is never the target", async () => {
  const { files } = backend({ "shell:dialog.save": () => "/videos/talk.mp4" });
  const store = new ProjectsStore();
  expect(await store.saveAs(work)).toBe("/videos/talk.mp4.qlproj");
  expect([...files.keys()]).toEqual(["/videos/talk.mp4.qlproj"]);
  expect(store.recents[0]).toMatchObject({ path: "/videos/talk.mp4.qlproj", isProject: true });
});

test("a project of a newer version fails with its text and leaves the recent list as it was", async () => {
  const { files } = backend();
  files.set("/p/new.qlproj", { version: 2 });
  const store = new ProjectsStore();
  await store.remember("/v/a.mp4", false);
  await expect(store.openProject("/p/new.qlproj")).rejects.toBe(
    "This project was saved by a newer version of Quillet.",
  );
  expect(store.recents.map((r) => r.path)).toEqual(["/v/a.mp4"]);
});

test("opening asks for one project file, and a cancelled dialog yields nothing", async () => {
  const { fake } = backend();
  const store = new ProjectsStore();
  expect(await store.openProject()).toBeNull();
  expect(fake.calls.find((c) => c.cmd === "shell:dialog.open")!.args).toEqual({
    multiple: false,
    directory: false,
    filters: [{ name: "Quillet project", extensions: ["qlproj"] }],
  });
  expect(fake.commands()).not.toContain("load_project");
});

test("a recent list that cannot be written fails neither a save nor an open", async () => {
  const { files } = backend({ push_recent: () => Promise.reject("could not create the configuration folder") });
  const store = new ProjectsStore();
  expect(await store.saveAs({ ...work, path: "/p/x.qlproj" })).toBe("/p/x.qlproj");
  expect(files.has("/p/x.qlproj")).toBe(true);
  await expect(store.openProject("/p/x.qlproj")).resolves.toMatchObject({ videoPath: "/videos/My Talk.mp4" });
});

test("a failing save ends with its text before anything is remembered", async () => {
  const { fake } = backend({ save_project: () => Promise.reject("Permission denied") });
  const store = new ProjectsStore();
  await expect(store.saveAs({ ...work, path: "/ro/x.qlproj" })).rejects.toBe("Permission denied");
  expect(fake.commands()).not.toContain("push_recent");
});

test("clearing refreshes even when the back end fails, and an unreadable list shows empty", async () => {
  const item = { path: "/a.mp4", name: "a.mp4", isProject: false, openedAt: "", exists: true };
  let listing: () => unknown = () => [item];
  install_fake_backend({
    list_recents: () => listing(),
    clear_recents: () => Promise.reject("busy"),
  });
  const store = new ProjectsStore();
  await settle();
  expect(store.recents).toEqual([item]);
  listing = () => Promise.reject("unreadable");
  await store.refreshRecents();
  expect(store.recents).toEqual([]);
  listing = () => [item];
  await store.clearRecents();
  expect(store.recents).toEqual([item]);
});

test("a project whose style was written to reach ffmpeg opens with the default in those fields", async () => {
  const { files } = backend();
  const payload =
    "#ff0000:d=1,nullsink;nullsrc=s=2x2:d=0.1,metadata=mode=print:file=/some/path,nullsink;color=c=0xff0000";
  files.set("/p/shared.qlproj", {
    ...work,
    version: 1,
    style: { ...DEFAULT_CAPTION_STYLE, accentColor: payload, fontSizePx: -96, letterSpacingEm: 50, strokeWidth: 8 },
  });
  const project = await new ProjectsStore().openProject("/p/shared.qlproj");
  expect(project!.style).toEqual({ ...DEFAULT_CAPTION_STYLE, strokeWidth: 8 });
});

test("a recent list or window state kept aside is told once, until dismissed; other files are not its to tell", async () => {
  let aside = [{ file: "recents.json", keptAs: "/c/recents.json.unreadable-20261217-101500" }];
  backend({ set_aside_files: () => aside });
  const store = new ProjectsStore();
  await vi.waitFor(() => expect(store.setAside).toEqual(aside));
  aside = [
    ...aside,
    { file: "style-presets.json", keptAs: "/d/style-presets.json.unreadable-20261217-101500" },
    { file: "window-state.json", keptAs: "/c/window-state.json.unreadable-20261217-101500" },
  ];
  await store.refreshRecents();
  expect(store.setAside.map((f) => f.file)).toEqual(["recents.json", "window-state.json"]);
  store.dismissSetAside();
  await store.refreshRecents();
  expect(store.setAside).toEqual([]);
});
