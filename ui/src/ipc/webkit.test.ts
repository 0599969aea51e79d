import { afterEach, describe, expect, it } from "vitest";
import { Channel, invoke, set_transport } from "./transport";
import { decode_reply, make_shell_transport } from "./webkit";

function fake_shell(answer: (msg: { cmd: string; args: unknown }) => string) {
  const posted: string[] = [];
  const g: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        quillet: {
          postMessage: async (m: string) => {
            posted.push(m);
            return answer(JSON.parse(m));
          },
        },
      },
    },
    __QUILLET_SHELL__: { fileBase: "http://127.0.0.1:9/tok/" },
  };
  return { g, posted };
}

describe("shell transport", () => {
  it("decodes values and error texts", () => {
    expect(decode_reply('1{"a":1}')).toEqual({ a: 1 });
    expect(decode_reply("1null")).toBeNull();
    expect(() => decode_reply('0"Command x not found"')).toThrow("Command x not found");
    expect(() => decode_reply("")).toThrow();
  });

  it("sends the command and its arguments as one JSON text", async () => {
    const { g, posted } = fake_shell(({ cmd }) =>
      cmd === "default_model_id" ? '1"base"' : '0"Command nope not found"',
    );
    const t = make_shell_transport(g as never, fetch)!;
    await expect(t.invoke("default_model_id", {})).resolves.toBe("base");
    await expect(t.invoke("nope", { x: 1 })).rejects.toBe("Command nope not found");
    expect(JSON.parse(posted[1])).toEqual({ cmd: "nope", args: { x: 1 } });
  });

  it("delivers channel messages in order and events to current listeners only", async () => {
    const { g } = fake_shell(() => "1null");
    const t = make_shell_transport(g as never, fetch)!;
    const shellSide = (
      g as { __QUILLET__: { channel(id: number, m: unknown): void; emit(e: string, p: unknown): void } }
    ).__QUILLET__;
    const got: unknown[] = [];
    t.registerChannel(3, (m) => got.push(m));
    for (let i = 0; i < 5; i++) shellSide.channel(3, { n: i });
    shellSide.channel(99, "for a channel this page never made");
    expect(got).toEqual([0, 1, 2, 3, 4].map((n) => ({ n })));

    const events: unknown[] = [];
    const off = await t.listen("menu://save-project", (p) => events.push(p));
    shellSide.emit("menu://save-project", null);
    shellSide.emit("menu://open-video", null);
    off();
    shellSide.emit("menu://save-project", null);
    expect(events).toEqual([null]);
  });

  it("posts raw bodies with their headers to the ipc scheme", async () => {
    const { g } = fake_shell(() => "1null");
    const calls: [string, RequestInit][] = [];
    const fetcher = (async (url: string, init: RequestInit) => {
      calls.push([url, init]);
      return new Response('"That export is no longer running."', { status: 400 });
    }) as unknown as typeof fetch;
    const t = make_shell_transport(g as never, fetcher)!;
    const body = new Uint8Array(16);
    await expect(t.invokeRaw("export_push_frame", body, { "x-job-id": "export-0" })).rejects.toBe(
      "That export is no longer running.",
    );
    expect(calls[0][0]).toBe("ipc://localhost/export_push_frame");
    expect(calls[0][1].body).toBe(body);
    expect(calls[0][1].headers).toEqual({ "x-job-id": "export-0", "x-body-length": "16" });
  });

  it("turns a path into one encoded segment of the local-file address", () => {
    const { g } = fake_shell(() => "1null");
    const t = make_shell_transport(g as never, fetch)!;
    expect(t.convertFileSrc("/tmp/.hidden media/a#1?.mp4")).toBe(
      "http://127.0.0.1:9/tok/%2Ftmp%2F.hidden%20media%2Fa%231%3F.mp4",
    );
  });

  it.each([
    "/videos/take%41.mp4",
    "/videos/100% final.mp4",
    "/videos/two  spaces.mp4",
    "/vidéos/字幕 ünï.mp4",
    "/videos/#1.mp4",
    "/videos/what?.mp4",
    "/videos/new\nline.mp4",
    "/videos/plus+and&=.mp4",
  ])("round-trips %j through one decoding of its address", (path) => {
    const { g } = fake_shell(() => "1null");
    const t = make_shell_transport(g as never, fetch)!;
    const address = t.convertFileSrc(path);
    const segment = address.slice("http://127.0.0.1:9/tok/".length);
    expect(segment).toMatch(/^[A-Za-z0-9\-_.!~*'()%]+$/);
    expect(decodeURIComponent(segment)).toBe(path);
  });

  it("tells the shell whether a listener took an event", async () => {
    const { g } = fake_shell(() => "1null");
    const t = make_shell_transport(g as never, fetch)!;
    const shellSide = (g as { __QUILLET__: { emit(e: string, p: unknown): boolean } }).__QUILLET__;
    expect(shellSide.emit("window://close-requested", null)).toBe(false);
    await t.listen("window://close-requested", () => {});
    expect(shellSide.emit("window://close-requested", null)).toBe(true);
  });

  describe("channels", () => {
    afterEach(() => set_transport(null));

    it.each([
      ["answers", '1"done"'],
      ["fails", '0"Cancelled"'],
    ])("a call's channel handler goes once the call %s", async (_, reply) => {
      let answer!: (text: string) => void;
      const { g } = fake_shell(() => new Promise<string>((r) => (answer = r)) as never);
      set_transport(make_shell_transport(g as never, fetch));
      const shellSide = (g as { __QUILLET__: { channel(id: number, m: unknown): void } }).__QUILLET__;
      const got: unknown[] = [];
      const channel = new Channel((m) => got.push(m));
      const call = invoke("transcribe", { path: "/v/a.mp4", onEvent: channel });
      await Promise.resolve();
      shellSide.channel(channel.id, "before");
      answer(reply);
      await call.catch(() => {});
      shellSide.channel(channel.id, "after");
      expect(got).toEqual(["before"]);
    });
  });

  it("is absent outside the desktop window", () => {
    expect(make_shell_transport({} as never, fetch)).toBeNull();
  });
});
