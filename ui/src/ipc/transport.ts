// The calls to the back end over the installed transport: commands, channels, raw-body
// calls, events and local-file addresses. Until a transport is installed, calls fail clearly.

export type Unlisten = () => void;

export interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  invokeRaw(cmd: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  registerChannel(id: number, onMessage: (message: unknown) => void): void;
  unregisterChannel(id: number): void;
  convertFileSrc(path: string): string;
}

let transport: Transport | null = null;

// Installs the transport (the shell's at start-up; a test's own in tests).
export function set_transport(t: Transport | null): void {
  transport = t;
}

function current(): Transport {
  if (!transport) throw new Error("The back end is not connected.");
  return transport;
}

let nextChannelId = 1;

// The ids the page gives its long-running calls, so that a cancel names exactly its own run.
// Unlike channel ids they must not meet those of an earlier page whose runs still go on.
const RUN_PREFIX = `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`;
let nextRunId = 0;

export function new_run_id(): string {
  return `${RUN_PREFIX}-${nextRunId++}`;
}

// Stops the call whose run is `runId`, whatever its command; an ended run is left as it is.
export function cancel_run(runId: string): Promise<void> {
  return invoke<void>("cancel_run", { runId });
}

// A per-call channel: the back end streams messages to `onmessage` in the order sent.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    if (onmessage) this.onmessage = onmessage;
    current().registerChannel(this.id, (m) => this.onmessage(m as T));
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

// Once the call has answered, its channels hear nothing more, so their handlers go.
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const t = current();
  const channels: Channel[] = [];
  const text = JSON.stringify(args, function (this: Record<string, unknown>, key, value) {
    const raw = this[key];
    if (raw instanceof Channel) channels.push(raw);
    return value;
  });
  try {
    return (await t.invoke(cmd, JSON.parse(text))) as T;
  } finally {
    for (const c of channels) t.unregisterChannel(c.id);
  }
}

// A command whose argument is a raw byte body with headers (a frame, a piece of a save).
export async function invoke_raw<T>(cmd: string, body: Uint8Array, headers: Record<string, string>): Promise<T> {
  return (await current().invokeRaw(cmd, body, headers)) as T;
}

export function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return current().listen(event, (p) => handler(p as T));
}

// The address from which the player can load a local file (with byte ranges).
export function convert_file_src(path: string): string {
  return current().convertFileSrc(path);
}
