// A stand-in back end for tests: records every call, answers from a table of handlers, and
// delivers events to the page's listeners as the shell would.

import { set_transport } from "../ipc";

export interface BackendCall {
  cmd: string;
  args: Record<string, unknown>;
  headers?: Record<string, string>;
  body?: Uint8Array;
}

type Handler = (call: BackendCall) => unknown;

interface SaveHeader {
  path: string;
  project: Record<string, unknown>;
  wordCount: number;
  wordBytes: number;
}

export function install_fake_backend(handlers: Record<string, Handler>) {
  const calls: BackendCall[] = [];
  // The pieces of every save as they came; `calls` holds each save once, put together.
  const pieces: BackendCall[] = [];
  const saves = new Map<string, { header: SaveHeader; words: unknown[]; bytes: number }>();
  const channels = new Map<number, (message: unknown) => void>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const answer = async (call: BackendCall) => {
    calls.push(call);
    const handler = handlers[call.cmd];
    if (!handler) throw `Command ${call.cmd} not found`;
    return handler(call);
  };
  const savePiece = async (body: Uint8Array, headers: Record<string, string>) => {
    pieces.push({ cmd: "save_project", args: {}, headers, body: body.slice() });
    const value: unknown = JSON.parse(new TextDecoder().decode(body));
    const id = headers["x-save-id"];
    if (id === undefined) {
      const saveId = `save-${pieces.length}`;
      saves.set(saveId, { header: value as SaveHeader, words: [], bytes: 0 });
      return { saveId };
    }
    const save = saves.get(id);
    if (!save) throw `No save under the id "${id}" is waiting for pieces`;
    for (const [text, start, end] of value as [string, number, number][]) save.words.push({ text, start, end });
    save.bytes += body.byteLength;
    if (save.bytes < save.header.wordBytes) return { wordsReceived: save.words.length };
    saves.delete(id);
    const { path, project } = save.header;
    return answer({ cmd: "save_project", args: { path, project: { ...project, words: save.words } } });
  };
  set_transport({
    invoke: (cmd, args) => answer({ cmd, args }),
    invokeRaw: (cmd, body, headers) =>
      cmd === "save_project" ? savePiece(body, headers) : answer({ cmd, args: {}, headers, body: body.slice() }),
    listen: async (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => void set.delete(handler);
    },
    registerChannel: (id, onMessage) => void channels.set(id, onMessage),
    unregisterChannel: (id) => void channels.delete(id),
    convertFileSrc: (path) => `http://127.0.0.1:1/file${path}`,
  });
  return {
    calls,
    pieces,
    channels,
    commands: () => calls.map((c) => c.cmd),
    // Sends an event (a menu item, a file drop) to every listener of the page.
    emit: (event: string, payload: unknown = null) => listeners.get(event)?.forEach((h) => h(payload)),
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    // Streams a message on the channel that the latest call carrying `key` passed.
    send: (key: string, message: unknown) => {
      for (let i = calls.length - 1; i >= 0; i--) {
        const ref = calls[i].args[key];
        if (typeof ref === "string" && ref.startsWith("__CHANNEL__:")) {
          channels.get(Number(ref.slice(12)))?.(message);
          return;
        }
      }
      throw new Error(`no call has a channel under ${key}`);
    },
  };
}
