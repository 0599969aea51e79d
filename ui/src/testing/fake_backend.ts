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

export function install_fake_backend(handlers: Record<string, Handler>) {
  const calls: BackendCall[] = [];
  const channels = new Map<number, (message: unknown) => void>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const answer = async (call: BackendCall) => {
    calls.push(call);
    const handler = handlers[call.cmd];
    if (!handler) throw `Command ${call.cmd} not found`;
    return handler(call);
  };
  set_transport({
    invoke: (cmd, args) => answer({ cmd, args }),
    invokeRaw: (cmd, body, headers) => answer({ cmd, args: {}, headers, body: body.slice() }),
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
