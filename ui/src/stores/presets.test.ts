import { beforeEach, describe, expect, it, vi } from "vitest";
import { BUILTIN_PRESETS, DEFAULT_CAPTION_STYLE } from "../captions/style";
import { install_fake_backend } from "../testing/fake_backend";
import { fake_key_value } from "../testing/fake_key_value";
import { PresetsStore } from "./presets";

const builtInNames = BUILTIN_PRESETS.map((p) => p.name);
const neon = { ...DEFAULT_CAPTION_STYLE, accentColor: "#22d3ee" };

async function loaded_store(): Promise<PresetsStore> {
  const store = new PresetsStore();
  await vi.waitFor(() => expect(store.loaded).toBe(true));
  return store;
}

let kv: ReturnType<typeof fake_key_value>;
let backend: ReturnType<typeof install_fake_backend>;
beforeEach(() => {
  kv = fake_key_value();
  backend = install_fake_backend(kv.handlers);
});

const saved = () => kv.files.get("style-presets.json")?.presets;

describe("PresetsStore", () => {
  it("lists the built-ins first and the user's presets after them, read once", async () => {
    kv.files.set("style-presets.json", { presets: [{ name: "Mine", style: neon }] });
    const store = new PresetsStore();
    expect(store.loaded).toBe(false);
    expect(store.presets.map((p) => p.name)).toEqual(builtInNames);
    await vi.waitFor(() => expect(store.loaded).toBe(true));
    expect(store.custom).toEqual([{ name: "Mine", style: neon }]);
    expect(store.presets.map((p) => p.name)).toEqual([...builtInNames, "Mine"]);
    expect(backend.commands().filter((c) => c === "shell:store.get")).toHaveLength(1);
    expect(backend.calls.find((c) => c.cmd === "shell:store.get")?.args).toEqual({
      path: "style-presets.json",
      key: "presets",
    });
  });

  it.each([
    ["a file without the key", () => kv.files.set("style-presets.json", { other: 1 })],
    ["a failed read", () => (kv.fail.get = true)],
    ["a value that is not a list", () => kv.files.set("style-presets.json", { presets: { name: "x" } })],
  ])("gives the four built-ins only for %s", async (_, arrange) => {
    arrange();
    const store = await loaded_store();
    expect(store.custom).toEqual([]);
    expect(store.presets.map((p) => p.name)).toEqual(builtInNames);
  });

  it("trims the name and replaces a preset of the same name", async () => {
    const store = await loaded_store();
    await store.savePreset("  Night  ", DEFAULT_CAPTION_STYLE);
    await store.savePreset("Night", neon);
    expect(store.custom).toEqual([{ name: "Night", style: neon }]);
    expect(saved()).toEqual([{ name: "Night", style: neon }]);
  });

  it("ignores a name of white space only", async () => {
    const store = await loaded_store();
    await store.savePreset(" \t ", neon);
    expect(store.custom).toEqual([]);
    expect(backend.commands()).not.toContain("shell:store.set");
  });

  it("keeps the locale-aware name order, and sets the key before saving", async () => {
    const store = await loaded_store();
    for (const name of ["zeta", "Alpha", "beta"]) await store.savePreset(name, neon);
    expect(store.presets.map((p) => p.name)).toEqual([...builtInNames, "Alpha", "beta", "zeta"]);
    expect((saved() as { name: string }[]).map((p) => p.name)).toEqual(["Alpha", "beta", "zeta"]);
    const writes = backend.commands().filter((c) => c === "shell:store.set" || c === "shell:store.save");
    expect(writes).toEqual([
      "shell:store.set",
      "shell:store.save",
      "shell:store.set",
      "shell:store.save",
      "shell:store.set",
      "shell:store.save",
    ]);
  });

  it("saves a user preset named like a built-in beside it, and deleting it leaves the built-in", async () => {
    const store = await loaded_store();
    await store.savePreset("Classic", neon);
    expect(store.presets.map((p) => p.name)).toEqual([...builtInNames, "Classic"]);
    expect(store.isBuiltIn("Classic")).toBe(true);
    expect(store.isBuiltIn("classic")).toBe(false);
    await store.deletePreset("Classic");
    expect(store.presets.map((p) => p.name)).toEqual(builtInNames);
    expect(saved()).toEqual([]);
  });

  it("deletes a user preset from the file by its exact name", async () => {
    kv.files.set("style-presets.json", {
      presets: [
        { name: "A", style: neon },
        { name: "B", style: neon },
      ],
    });
    const store = await loaded_store();
    await store.deletePreset("a");
    expect(store.custom.map((p) => p.name)).toEqual(["A", "B"]);
    await store.deletePreset("A");
    expect(saved()).toEqual([{ name: "B", style: neon }]);
  });

  it.each(["set", "save"] as const)("changes its list at once and fails when the %s fails", async (step) => {
    const store = await loaded_store();
    kv.fail[step] = true;
    await expect(store.savePreset("Night", neon)).rejects.toBeTruthy();
    expect(store.custom.map((p) => p.name)).toEqual(["Night"]);
    expect(saved()).toEqual(step === "save" ? [{ name: "Night", style: neon }] : undefined);
  });

  it("each instance keeps its own copy; a later instance reads what an earlier one saved", async () => {
    const shellStore = await loaded_store();
    const editorStore = await loaded_store();
    await editorStore.savePreset("Night", neon);
    expect(shellStore.custom).toEqual([]);
    const nextEditor = await loaded_store();
    expect(nextEditor.custom.map((p) => p.name)).toEqual(["Night"]);
  });

  it("a save made before the first read has finished is not lost to that read", async () => {
    kv.files.set("style-presets.json", { presets: [{ name: "Old", style: neon }] });
    const store = new PresetsStore();
    await store.savePreset("New", neon);
    expect(store.custom.map((p) => p.name)).toEqual(["New", "Old"]);
  });

  it("tells its views about every change", async () => {
    const store = await loaded_store();
    const seen: string[][] = [];
    store.subscribe(() =>
      seen.push(
        store
          .getState()
          .presets.map((p) => p.name)
          .slice(4),
      ),
    );
    await store.savePreset("Night", neon);
    await store.deletePreset("Night");
    expect(seen).toEqual([["Night"], []]);
  });
});

describe("the presets file", () => {
  it("kept aside is shown by every instance until one dismisses it", async () => {
    vi.resetModules();
    const { install_fake_backend: install } = await import("../testing/fake_backend");
    const { PresetsStore: Fresh } = await import("./presets");
    const aside = [{ file: "style-presets.json", keptAs: "/d/style-presets.json.unreadable-20261217-101500" }];
    const other = { file: "recents.json", keptAs: "/c/recents.json.unreadable-20261217-101500" };
    install({ ...fake_key_value().handlers, set_aside_files: () => [other, ...aside] });
    const shell = new Fresh();
    await vi.waitFor(() => expect(shell.loaded).toBe(true));
    expect(shell.getState().setAside).toEqual(aside);
    const editor = new Fresh();
    await vi.waitFor(() => expect(editor.loaded).toBe(true));
    expect(editor.getState().setAside).toEqual(aside);
    editor.dismissSetAside();
    expect(editor.getState().setAside).toEqual([]);
    const next = new Fresh();
    await vi.waitFor(() => expect(next.loaded).toBe(true));
    expect(next.getState().setAside).toEqual([]);
  });

  it("is opened once, at the first use, for every instance", async () => {
    vi.resetModules();
    const { install_fake_backend: install } = await import("../testing/fake_backend");
    const { PresetsStore: Fresh } = await import("./presets");
    const backend = install(fake_key_value().handlers);
    expect(backend.commands()).toEqual([]);
    const a = new Fresh();
    const b = new Fresh();
    await vi.waitFor(() => expect(a.loaded && b.loaded).toBe(true));
    expect(backend.commands().filter((c) => c === "shell:store.load")).toEqual(["shell:store.load"]);
  });
});
