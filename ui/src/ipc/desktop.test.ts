import { afterEach, describe, expect, it } from "vitest";
import { set_transport, type Transport } from "./transport";
import { on_drag_drop_event, open_dialog, Store, write_text_file } from "./desktop";

function fake() {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, (p: unknown) => void>();
  const t: Transport = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      return cmd === "shell:store.get" ? [1] : null;
    },
    invokeRaw: async () => null,
    listen: async (event, fn) => {
      listeners.set(event, fn);
      return () => listeners.delete(event);
    },
    registerChannel: () => {},
    unregisterChannel: () => {},
    convertFileSrc: (p) => p,
  };
  set_transport(t);
  return { calls, listeners };
}

afterEach(() => set_transport(null));

describe("shell operations", () => {
  it("go to the shell under their operation names", async () => {
    const { calls } = fake();
    await open_dialog({ multiple: true, filters: [{ name: "Video", extensions: ["mp4"] }] });
    await write_text_file("/home/u/a.srt", "x");
    const store = await Store.load("style-presets.json");
    expect(await store.get("presets")).toEqual([1]);
    await store.set("presets", []);
    expect(calls.map((c) => c[0])).toEqual([
      "shell:dialog.open",
      "shell:fs.write_text_file",
      "shell:store.load",
      "shell:store.get",
      "shell:store.set",
    ]);
    expect(calls[4][1]).toEqual({ path: "style-presets.json", key: "presets", value: [] });
  });

  it("reports drag and drop with the dropped paths", async () => {
    const { listeners } = fake();
    const seen: unknown[] = [];
    const off = await on_drag_drop_event((e) => seen.push(e));
    listeners.get("drag://enter")!({ paths: [], position: { x: 1, y: 2 } });
    listeners.get("drag://leave")!(null);
    listeners.get("drag://drop")!({ paths: ["/v/Clip.MOV"], position: { x: 3, y: 4 } });
    expect(seen).toEqual([
      { type: "enter", paths: [], position: { x: 1, y: 2 } },
      { type: "leave", paths: [], position: undefined },
      { type: "drop", paths: ["/v/Clip.MOV"], position: { x: 3, y: 4 } },
    ]);
    off();
    expect(listeners.size).toBe(0);
  });
});
