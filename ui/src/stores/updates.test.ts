import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { DownloadEvent } from "../ipc/updater";
import { SILENT_UPDATE_DELAY_MS, UpdateChecker, type UpdateClient, type UpdateHandle } from "./updates";

// A fake update client whose checks and installs the test settles by hand.
function fake_client() {
  const checks: { resolve: (u: UpdateHandle | null) => void; reject: (e: unknown) => void }[] = [];
  const installs: { onEvent: (e: DownloadEvent) => void; resolve: () => void; reject: (e: unknown) => void }[] = [];
  const client: UpdateClient & { relaunches: number; relaunchError: unknown } = {
    relaunches: 0,
    relaunchError: null,
    check: () => new Promise((resolve, reject) => checks.push({ resolve, reject })),
    async relaunch() {
      client.relaunches++;
      if (client.relaunchError) throw client.relaunchError;
    },
  };
  // A cancel fails the running download as the shell does.
  const cancels: string[] = [];
  const update = (
    version = "0.3.0",
    body: string | null = "Faster captions.",
    date: string | null = null,
  ): UpdateHandle => ({
    version,
    body,
    date,
    downloadAndInstall: (onEvent) => new Promise((resolve, reject) => installs.push({ onEvent, resolve, reject })),
    async cancel() {
      cancels.push(version);
      installs.at(-1)?.reject("Cancelled");
    },
  });
  return { client, checks, installs, update, cancels };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
afterEach(() => vi.useRealTimers());

async function flush() {
  vi.useRealTimers();
  await settle();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
}

test("one silent check after the delay: an update shows, no update or a failure shows nothing", async () => {
  for (const outcome of ["update", "none", "failure"] as const) {
    const f = fake_client();
    const checker = new UpdateChecker(f.client);
    checker.start();
    vi.advanceTimersByTime(SILENT_UPDATE_DELAY_MS - 1);
    expect(f.checks).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(f.checks).toHaveLength(1);
    expect(checker.getState().phase).toEqual({ kind: "idle" });
    if (outcome === "update") f.checks[0].resolve(f.update("0.3.0", "Notes", "2026-12-01T10:00:00Z"));
    if (outcome === "none") f.checks[0].resolve(null);
    if (outcome === "failure") f.checks[0].reject("The update server returned 500 Internal Server Error");
    await flush();
    const s = checker.getState();
    if (outcome === "update") {
      expect(s.phase).toEqual({ kind: "available", version: "0.3.0", notes: "Notes", date: "2026-12-01T10:00:00Z" });
      expect(s.visible).toBe(true);
    } else {
      expect(s.phase).toEqual({ kind: "idle" });
      expect(s.visible).toBe(false);
    }
    vi.advanceTimersByTime(10 * SILENT_UPDATE_DELAY_MS);
    expect(f.checks).toHaveLength(1);
  }
});

test("tearing the checker down before the delay cancels the silent check", () => {
  const f = fake_client();
  const stop = new UpdateChecker(f.client).start();
  vi.advanceTimersByTime(SILENT_UPDATE_DELAY_MS - 100);
  stop();
  vi.advanceTimersByTime(SILENT_UPDATE_DELAY_MS);
  expect(f.checks).toHaveLength(0);
});

test("a menu check while the silent one runs is ignored; the silent outcome decides", async () => {
  for (const outcome of ["update", "none", "failure"] as const) {
    const f = fake_client();
    const checker = new UpdateChecker(f.client);
    checker.start();
    vi.advanceTimersByTime(SILENT_UPDATE_DELAY_MS);
    await checker.checkNow();
    expect(f.checks).toHaveLength(1);
    expect(checker.getState().phase).toEqual({ kind: "idle" });
    if (outcome === "update") f.checks[0].resolve(f.update());
    if (outcome === "none") f.checks[0].resolve(null);
    if (outcome === "failure") f.checks[0].reject(new Error("offline"));
    await flush();
    expect(checker.getState().phase.kind).toBe(outcome === "update" ? "available" : "idle");
    expect(checker.getState().visible).toBe(outcome === "update");
  }
});

test("interactive checks: checking, then up to date (OK hides it) or the error's text", async () => {
  const f = fake_client();
  const checker = new UpdateChecker(f.client);
  const seen: string[] = [];
  checker.subscribe(() => seen.push(checker.getState().phase.kind));
  const done = checker.checkNow();
  expect(checker.getState()).toMatchObject({ phase: { kind: "checking" }, visible: true });
  f.checks[0].resolve(null);
  await done;
  expect(checker.getState()).toMatchObject({ phase: { kind: "uptodate" }, visible: true });
  checker.dismiss();
  expect(checker.getState()).toMatchObject({ phase: { kind: "uptodate" }, dismissed: true, visible: false });

  const failed = checker.checkNow();
  expect(checker.getState()).toMatchObject({ phase: { kind: "checking" }, dismissed: false, visible: true });
  f.checks[1].reject("Could not reach the update server: Connection refused");
  await failed;
  expect(checker.getState().phase).toEqual({
    kind: "error",
    message: "Could not reach the update server: Connection refused",
  });
  expect(seen).toEqual(["checking", "uptodate", "uptodate", "checking", "error"]);
});

test("Later hides the card; the next menu check shows checking and then the same update", async () => {
  const f = fake_client();
  const checker = new UpdateChecker(f.client);
  const first = checker.checkNow();
  f.checks[0].resolve(f.update("0.3.0"));
  await first;
  checker.dismiss();
  expect(checker.getState()).toMatchObject({ phase: { kind: "available" }, visible: false });
  const again = checker.checkNow();
  expect(checker.getState()).toMatchObject({ phase: { kind: "checking" }, visible: true });
  f.checks[1].resolve(f.update("0.3.0"));
  await again;
  expect(checker.getState()).toMatchObject({ phase: { kind: "available", version: "0.3.0" }, visible: true });
});

test("a silent check that finds an update shows the card again after it was closed", async () => {
  const f = fake_client();
  const checker = new UpdateChecker(f.client);
  const first = checker.checkNow();
  f.checks[0].resolve(null);
  await first;
  checker.dismiss();
  checker.start();
  vi.advanceTimersByTime(SILENT_UPDATE_DELAY_MS);
  f.checks[1].resolve(f.update("0.4.0", null));
  await flush();
  expect(checker.getState()).toMatchObject({
    phase: { kind: "available", version: "0.4.0", notes: null },
    dismissed: false,
    visible: true,
  });
});

test("install counts the chunks against the content length and ends ready", async () => {
  const f = fake_client();
  const checker = new UpdateChecker(f.client);
  await checker.install(); // nothing pending yet: nothing happens
  expect(checker.getState().phase).toEqual({ kind: "idle" });
  const c = checker.checkNow();
  f.checks[0].resolve(f.update("0.3.0"));
  await c;
  const phases: unknown[] = [];
  checker.subscribe(() => phases.push(checker.getState().phase));
  const done = checker.install();
  expect(checker.getState().phase).toEqual({ kind: "downloading", version: "0.3.0", received: 0, total: 0 });
  const { onEvent, resolve } = f.installs[0];
  onEvent({ event: "Started", data: { contentLength: 1000 } });
  onEvent({ event: "Progress", data: { chunkLength: 250 } });
  checker.dismiss(); // the downloading card stays
  expect(checker.getState().visible).toBe(true);
  onEvent({ event: "Progress", data: { chunkLength: 750 } });
  onEvent({ event: "Finished" });
  resolve();
  await done;
  expect(phases).toEqual([
    { kind: "downloading", version: "0.3.0", received: 0, total: 0 },
    { kind: "downloading", version: "0.3.0", received: 250, total: 1000 },
    { kind: "downloading", version: "0.3.0", received: 250, total: 1000 },
    { kind: "downloading", version: "0.3.0", received: 1000, total: 1000 },
    { kind: "ready", version: "0.3.0" },
    { kind: "ready", version: "0.3.0" },
  ]);
  // "Later" on the ready card: hidden, and nothing else happens.
  expect(checker.getState().visible).toBe(false);
  expect(f.client.relaunches).toBe(0);
});

test("install without a content length counts what arrived; a failure shows its text", async () => {
  const f = fake_client();
  const checker = new UpdateChecker(f.client);
  const c = checker.checkNow();
  f.checks[0].resolve(f.update("0.3.0"));
  await c;
  const done = checker.install();
  f.installs[0].onEvent({ event: "Started", data: { contentLength: null } });
  f.installs[0].onEvent({ event: "Progress", data: { chunkLength: 4096 } });
  expect(checker.getState().phase).toEqual({ kind: "downloading", version: "0.3.0", received: 4096, total: 0 });
  f.installs[0].reject("The update's signature is not valid: the package does not match it");
  await done;
  expect(checker.getState()).toMatchObject({
    phase: { kind: "error", message: "The update's signature is not valid: the package does not match it" },
    visible: true,
  });
});

test("cancel stops the download and offers the same update again; with no download it asks nothing", async () => {
  const f = fake_client();
  const checker = new UpdateChecker(f.client);
  await checker.cancel();
  const c = checker.checkNow();
  f.checks[0].resolve(f.update("0.3.0", "Notes", "2026-12-01T10:00:00Z"));
  await c;
  await checker.cancel();
  expect(f.cancels).toEqual([]);
  const done = checker.install();
  f.installs[0].onEvent({ event: "Progress", data: { chunkLength: 4096 } });
  await checker.cancel();
  await done;
  expect(f.cancels).toEqual(["0.3.0"]);
  expect(checker.getState()).toMatchObject({
    phase: { kind: "available", version: "0.3.0", notes: "Notes", date: "2026-12-01T10:00:00Z" },
    visible: true,
  });
  // Offered again: Update now downloads anew.
  void checker.install();
  expect(f.installs).toHaveLength(2);
});

test("restart asks the shell to relaunch; a failed relaunch shows its text", async () => {
  const f = fake_client();
  const checker = new UpdateChecker(f.client);
  await checker.restart();
  expect(f.client.relaunches).toBe(1);
  expect(checker.getState().phase).toEqual({ kind: "idle" });
  f.client.relaunchError = new Error("restart failed");
  await checker.restart();
  expect(checker.getState().phase).toEqual({ kind: "error", message: "restart failed" });
});
