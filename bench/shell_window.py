"""Figures for the desktop shell, measured in the real window under Xvfb:
start-up to the first page message against WebKit's MiniBrowser opening a small local page
(both started by the same driver, interleaved pairs), command round trip, frame-body
throughput. Run through bench/shell_window.sh."""

import os
import statistics
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from harness import Session, children_of  # noqa: E402
from figures import figure  # noqa: E402

APP = os.path.join(ROOT, "build", "bin", "quillet")
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
RUNS = int(os.environ.get("QUILLET_BENCH_RUNS", "7"))
PAGE = "<!doctype html><html><head><title>page</title></head><body><p>A small page.</p>" \
       "<script>window.pageReady = true;</script></body></html>"

# The peer's first page message: the local page has run its script.
FIRST_PEER = """
const done = arguments[0];
done(document.readyState === "complete" && window.pageReady === true);
"""

FIRST = """
const done = arguments[0];
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillet;
if (!h || document.readyState !== "complete") { done(false); return; }
h.postMessage(JSON.stringify({cmd: "default_model_id", args: {}})).then(() => done(true), () => done(false));
"""

ROUND_TRIPS = """
const [n, done] = arguments;
const h = window.webkit.messageHandlers.quillet;
(async () => {
  const t = performance.now();
  for (let i = 0; i < n; i++) await h.postMessage(JSON.stringify({cmd: "default_model_id", args: {}}));
  done((performance.now() - t) / n);
})();
"""

# Frames go to a job id that does not exist: the command answers once the whole body has
# arrived, so this measures the transport rather than the encoder.
FRAMES = """
const [frames, inFlight, done] = arguments;
const body = new Uint8Array(1080 * 1920 * 4);
body.fill(128);
(async () => {
  let next = 0;
  const worker = async () => {
    while (next < frames) {
      next++;
      const r = await fetch("ipc://localhost/export_push_frame", {method: "POST", body, headers: {"x-job-id": "bench"}});
      await r.text();
    }
  };
  const t = performance.now();
  await Promise.all(Array.from({length: inFlight}, worker));
  done((performance.now() - t) / 1000);
})();
"""


# Saves a project of `n` words the way the page does (ui/src/ipc/project_pieces.ts): a
# header, then arrays of words of a megabyte at most, one after the other to the ipc scheme.
SAVE = """
const [path, n, done] = arguments;
const words = [];
for (let i = 0; i < n; i++) words.push({text: "word", start: i, end: i + 0.5});
const project = {version: 1, videoPath: "/v/clip.mp4", words, style: {accentColor: "#ffcc00"}, modelId: "base",
                 language: null, createdAt: "2026-12-15T10:00:00.000Z", updatedAt: "2026-12-15T10:00:00.000Z"};
const encoder = new TextEncoder();
const pieces = [];
let parts = [], bytes = 2;
for (const w of words) {
  const text = JSON.stringify([w.text, w.start, w.end]);
  if (parts.length && bytes + 1 + text.length > (1 << 20)) {
    pieces.push(encoder.encode("[" + parts.join(",") + "]"));
    parts = [];
    bytes = 2;
  }
  bytes += (parts.length ? 1 : 0) + text.length;
  parts.push(text);
}
pieces.push(encoder.encode("[" + parts.join(",") + "]"));
const wordBytes = pieces.reduce((a, p) => a + p.byteLength, 0);
const header = encoder.encode(JSON.stringify({path, project: {...project, words: []}, wordCount: n, wordBytes}));
const post = async (body, headers) => {
  const r = await fetch("ipc://localhost/save_project",
                        {method: "POST", body, headers: {...headers, "x-body-length": String(body.byteLength)}});
  const value = JSON.parse(await r.text());
  if (!r.ok) throw value;
  return value;
};
(async () => {
  const {saveId} = await post(header, {});
  let answer;
  for (let i = 0; i < pieces.length; i++)
    answer = await post(pieces[i], {"x-save-id": saveId, "x-save-piece": String(i + 1)});
  return String(answer);
})().then((r) => done([header.byteLength + wordBytes, pieces.length, r]),
          (e) => done([header.byteLength + wordBytes, pieces.length, "error " + e]));
"""
SAVE_WORDS = int(os.environ.get("QUILLET_BENCH_SAVE_WORDS", "1000000"))


def status_bytes(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    return 0


def app_pid(s):
    """The application: the driver's child that runs build/bin/quillet."""
    for pid in children_of(s.service.process.pid):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(APP):
                return pid
        except OSError:
            pass
    return None


def save_peak(env, home):
    """The application's peak resident size over the file's size after one large save."""
    s = Session(APP, env=env)
    try:
        while not s.execute_async(FIRST):
            time.sleep(0.005)
        pid = app_pid(s)
        before = status_bytes(pid, "VmRSS:")
        path = os.path.join(home, "saved.qlproj")
        length, count, reply = s.execute_async(SAVE, path, SAVE_WORDS, timeout=600)
        peak = status_bytes(pid, "VmHWM:")
        size = os.path.getsize(path)
        print(f"saving {SAVE_WORDS} words from the page ({reply}): {length / 1e6:.1f} MB in {count} pieces, "
              f"a {size / 1e6:.1f} MB file, peak {peak / 1048576:.0f} MiB ({before / 1048576:.0f} MiB at rest before)")
        return peak / size, (peak - before) / size
    finally:
        s.quit()


def main():
    home = tempfile.mkdtemp(prefix="quillet-bench-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache")
    page = os.path.join(home, "page.html")
    with open(page, "w") as f:
        f.write(PAGE)

    def app_start():
        t0 = time.monotonic()
        s = Session(APP, env=env)
        try:
            while not s.execute_async(FIRST):
                time.sleep(0.005)
            return time.monotonic() - t0
        finally:
            s.quit()

    def peer_start():
        t0 = time.monotonic()
        s = Session(MINIBROWSER, env=env)
        try:
            s.get("file://" + page)
            while not s.execute_async(FIRST_PEER):
                time.sleep(0.005)
            return time.monotonic() - t0
        finally:
            s.quit()

    startups, peers, ratios = [], [], []
    app_start()  # the first start of each fills the disk cache
    peer_start()
    for i in range(RUNS):
        if i % 2 == 0:
            a, p = app_start(), peer_start()
        else:
            p, a = peer_start(), app_start()
        startups.append(a)
        peers.append(p)
        ratios.append(a / p)
    print(f"start-up to first page message (includes the driver's launch): median {statistics.median(startups) * 1000:.0f} ms "
          f"of {', '.join(f'{x * 1000:.0f}' for x in startups)}")
    print(f"MiniBrowser opening a small local page, the same way: median {statistics.median(peers) * 1000:.0f} ms "
          f"of {', '.join(f'{x * 1000:.0f}' for x in peers)}")

    s = Session(APP, env=env)
    try:
        while not s.execute_async(FIRST):
            time.sleep(0.005)
        mean = s.execute_async(ROUND_TRIPS, 2000, timeout=120)
        print(f"command round trip (default_model_id, 2000 calls one after another): mean {mean * 1000:.0f} us")
        frames = 120
        rates = {}
        for in_flight in (1, 2):
            secs = s.execute_async(FRAMES, frames, in_flight, timeout=300)
            mb = frames * 1080 * 1920 * 4 / 1e6
            rates[in_flight] = frames / secs
            print(f"frame bodies 1080x1920 RGBA, {in_flight} in flight: {frames / secs:.1f} frames/s ({mb / secs:.0f} MB/s)")
    finally:
        s.quit()
    peaks = [save_peak(env, home) for _ in range(2)]
    figure("start-up to the first page message / MiniBrowser opening a small local page", ratios)
    figure("start-up to the first page message, seconds", startups)
    figure("command round trip, microseconds", [mean * 1000], 0)
    figure(f"saving {SAVE_WORDS} words in the window: peak memory / file size", [p for p, _ in peaks])
    figure(f"saving {SAVE_WORDS} words in the window: peak growth / file size", [g for _, g in peaks])
    for in_flight, rate in rates.items():
        figure(f"frame bodies, {in_flight} in flight, frames/s", [rate], 1)


if __name__ == "__main__":
    main()
