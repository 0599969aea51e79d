// A bridge transport over the command host (build/bin/quillet_command_host), for the
// end-to-end suites: one JSON line per call on its standard input, one per reply or channel
// message on its standard output. Raw bodies travel through a file, as the host reads them.
import { type ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import type { Transport } from "../ipc";

export const BUILD_BIN = new URL("../../../build/bin/", import.meta.url).pathname;

interface Reply {
  id?: number;
  ok?: boolean;
  value?: unknown;
  error?: unknown;
  channel?: number;
  message?: unknown;
}

export class HostTransport implements Transport {
  readonly home: string;
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly pending = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  private readonly channels = new Map<number, (message: unknown) => void>();
  private nextId = 1;
  private bodies = 0;

  constructor(hostPath = join(BUILD_BIN, "quillet_command_host")) {
    // The user folders point into a temporary home, so a run never touches the real ones.
    this.home = mkdtempSync(join(tmpdir(), "quillet-host-"));
    const env = {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: join(this.home, "data"),
      XDG_CONFIG_HOME: join(this.home, "config"),
      XDG_CACHE_HOME: join(this.home, "cache"),
    };
    this.child = spawn(hostPath, [], { env, stdio: ["pipe", "pipe", "pipe"] });
    this.child.stderr.resume();
    createInterface({ input: this.child.stdout }).on("line", (line) => this.take(JSON.parse(line) as Reply));
    this.child.on("exit", () => {
      for (const p of this.pending.values()) p.reject("the command host exited");
      this.pending.clear();
    });
  }

  private take(reply: Reply) {
    if (reply.channel !== undefined) {
      this.channels.get(reply.channel)?.(reply.message);
      return;
    }
    const waiting = this.pending.get(reply.id ?? -1);
    if (!waiting) return;
    this.pending.delete(reply.id!);
    if (reply.ok) waiting.resolve(reply.value);
    else waiting.reject(reply.error);
  }

  private send(line: Record<string, unknown>): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, ...line }) + "\n");
    });
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return this.send({ cmd, args });
  }

  async invokeRaw(cmd: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown> {
    // A file for each push: several pushes can be on their way at once.
    const file = join(this.home, `body-${this.bodies++}`);
    writeFileSync(file, body);
    try {
      return await this.send({ cmd, args: {}, headers, bodyFile: file });
    } finally {
      rmSync(file, { force: true });
    }
  }

  async listen(): Promise<() => void> {
    return () => {};
  }

  registerChannel(id: number, onMessage: (message: unknown) => void): void {
    this.channels.set(id, onMessage);
  }

  unregisterChannel(id: number): void {
    this.channels.delete(id);
  }

  convertFileSrc(path: string): string {
    return path;
  }

  async close(): Promise<void> {
    const exited = new Promise((r) => this.child.once("exit", r));
    this.child.stdin.end();
    if (this.child.exitCode === null) await exited;
    rmSync(this.home, { recursive: true, force: true });
  }
}
