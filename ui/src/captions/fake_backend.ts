// A stand-in back end for tests: records every call and answers from a table of handlers.

import { setTransport } from "../ipc";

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
  const answer = async (call: BackendCall) => {
    calls.push(call);
    const handler = handlers[call.cmd];
    if (!handler) throw `Command ${call.cmd} not found`;
    return handler(call);
  };
  setTransport({
    invoke: (cmd, args) => answer({ cmd, args }),
    invokeRaw: (cmd, body, headers) => answer({ cmd, args: {}, headers, body: body.slice() }),
    listen: async () => () => {},
    registerChannel: (id, onMessage) => void channels.set(id, onMessage),
    convertFileSrc: (path) => path,
  });
  return { calls, channels, commands: () => calls.map((c) => c.cmd) };
}
