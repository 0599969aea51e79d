// The shell's key-value store operations for the fake back end: one object per file name,
// with switches that make a read, a set or a save fail.
import type { BackendCall } from "./fake_backend";

export interface FakeKeyValue {
  files: Map<string, Record<string, unknown>>;
  fail: { get?: boolean; set?: boolean; save?: boolean };
  handlers: Record<string, (call: BackendCall) => unknown>;
}

export function fake_key_value(initial: Record<string, Record<string, unknown>> = {}): FakeKeyValue {
  const files = new Map(Object.entries(initial).map(([k, v]) => [k, structuredClone(v)]));
  const fail: FakeKeyValue["fail"] = {};
  const file = (call: BackendCall) => {
    const name = String(call.args.path);
    if (!files.has(name)) files.set(name, {});
    return files.get(name)!;
  };
  const handlers = {
    "shell:store.load": (call: BackendCall) => void file(call),
    "shell:store.get": (call: BackendCall) => {
      if (fail.get) throw "could not read the store";
      return structuredClone(file(call)[String(call.args.key)] ?? null);
    },
    "shell:store.set": (call: BackendCall) => {
      if (fail.set) throw "could not set the key";
      file(call)[String(call.args.key)] = structuredClone(call.args.value);
    },
    "shell:store.save": () => {
      if (fail.save) throw "could not save the store";
    },
  };
  return { files, fail, handlers };
}
