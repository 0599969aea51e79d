"""Figures for the desktop shell, measured in the real window under Xvfb. Run through
bench/shell_window.sh.
- Start-up: the application against WebKit's MiniBrowser opening a small local page given on
  its command line, interleaved pairs, both started by the same driver. Each side's time runs
  from its own process's start (a stamp of the wall clock taken just before the driver's
  launch of it becomes its program: the driver's own start is not counted) to its page's
  scripts having run, the moment its first message can go: the end of DOMContentLoaded on the
  page's own clock (its navigation timing, read once the driver's session is up). The driver's
  session is often up only after that; the time until the driver first sees a message answered
  (the application) or the page's script run (MiniBrowser) is printed beside it.
- Command round trip and frame-body throughput in the application.
- A large save from the page: the application's peak resident size against the file written
  (which is pretty-printed) and against the same project written compact, with the web
  process's peak and resident size beside it."""

import json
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

# The peer's first page message: the local page has run its script. MiniBrowser shows the
# page given on its command line in a window of its own beside the driver's.
FIRST_PEER = """
const done = arguments[0];
done(location.protocol === "file:" && window.pageReady === true);
"""

# The moment the page's scripts had run, on the wall clock in ms: the end of DOMContentLoaded.
SCRIPTS_RAN = """
const n = performance.getEntriesByType("navigation")[0];
return performance.timeOrigin + n.domContentLoadedEventEnd;
"""

# Runs the program named by QUILLET_BENCH_EXEC after writing the moment it does so (the wall
# clock, as the page's time origin is) to QUILLET_BENCH_STAMP: the process's start.
STAMPING = """#!/usr/bin/python3
import os, sys, time
target = os.environ["QUILLET_BENCH_EXEC"]
with open(os.environ["QUILLET_BENCH_STAMP"], "w") as f:
    f.write(repr(time.time()))
os.execv(target, [target] + sys.argv[1:])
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


def web_pid(app):
    """The application's web process."""
    for pid in children_of(app):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    return pid
        except OSError:
            pass
    return None


def compact_size(path):
    """The saved project's size written without indentation, by python's json."""
    with open(path, "rb") as f:
        return len(json.dumps(json.load(f), separators=(",", ":"), ensure_ascii=False).encode())


def save_peak(env, home):
    """After one large save: the application's peak over the file's size, pretty-printed and
    compact, its growth over the file's size, and the web process's peak in MiB."""
    s = Session(APP, env=env)
    try:
        while not s.execute_async(FIRST):
            time.sleep(0.005)
        pid = app_pid(s)
        web = web_pid(pid)
        before = status_bytes(pid, "VmRSS:")
        web_before = status_bytes(web, "VmRSS:") if web else 0
        path = os.path.join(home, "saved.qlproj")
        length, count, reply = s.execute_async(SAVE, path, SAVE_WORDS, timeout=600)
        peak = status_bytes(pid, "VmHWM:")
        web_peak, web_after = (status_bytes(web, "VmHWM:"), status_bytes(web, "VmRSS:")) if web else (0, 0)
        size = os.path.getsize(path)
        compact = compact_size(path)
        print(f"saving {SAVE_WORDS} words from the page ({reply}): {length / 1e6:.1f} MB in {count} pieces, "
              f"a {size / 1e6:.1f} MB file ({compact / 1e6:.1f} MB compact); the application's peak "
              f"{peak / 1048576:.0f} MiB ({before / 1048576:.0f} MiB at rest before), the web process's peak "
              f"{web_peak / 1048576:.0f} MiB (resident {web_before / 1048576:.0f} MiB before, "
              f"{web_after / 1048576:.0f} MiB after)")
        return peak / size, peak / compact, (peak - before) / size, web_peak / 1048576, peak / 1048576
    finally:
        s.quit()


def main():
    home = tempfile.mkdtemp(prefix="quillet-bench-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache")
    page = os.path.join(home, "page.html")
    with open(page, "w") as f:
        f.write(PAGE)

    stamping = os.path.join(home, "stamping")
    with open(stamping, "w") as f:
        f.write(STAMPING)
    os.chmod(stamping, 0o755)
    stamp = os.path.join(home, "started")

    def started(binary, args, first, find_page):
        """Seconds from the process's start to its page's scripts having run, and to the
        driver first seeing the page answer."""
        if os.path.exists(stamp):
            os.remove(stamp)
        s = Session(stamping, args=args, env=dict(env, QUILLET_BENCH_EXEC=binary, QUILLET_BENCH_STAMP=stamp))
        try:
            while not (find_page(s) and s.execute_async(first)):
                time.sleep(0.005)
            seen = time.time()
            ran = s.execute_script(SCRIPTS_RAN) / 1000
            with open(stamp) as f:
                t0 = float(f.read())
            return ran - t0, seen - t0
        finally:
            s.quit()

    def own_page(s):
        return True

    def peer_page(s):
        # Once found, the page's window stays the driver's current one.
        if getattr(s, "page_found", False):
            return True
        for handle in s.window_handles:
            s.switch_to.window(handle)
            if s.execute_script("return location.protocol === 'file:'"):
                s.page_found = True
                return True
        return False

    def app_start():
        return started(APP, (), FIRST, own_page)

    def peer_start():
        return started(MINIBROWSER, ("file://" + page,), FIRST_PEER, peer_page)

    startups, peers, ratios, app_seen, peer_seen = [], [], [], [], []
    app_start()  # the first start of each fills the disk cache
    peer_start()
    for i in range(RUNS):
        if i % 2 == 0:
            (a, a_seen), (p, p_seen) = app_start(), peer_start()
        else:
            (p, p_seen), (a, a_seen) = peer_start(), app_start()
        startups.append(a)
        peers.append(p)
        ratios.append(a / p)
        app_seen.append(a_seen)
        peer_seen.append(p_seen)

    def listed(values):
        return ", ".join(f"{x * 1000:.0f}" for x in values)

    print(f"start-up, from the process's start to its page's scripts having run: median "
          f"{statistics.median(startups) * 1000:.0f} ms of {listed(startups)}; the driver first saw a message "
          f"answered at {listed(app_seen)} ms")
    print(f"MiniBrowser, from its start to its local page's scripts having run: median "
          f"{statistics.median(peers) * 1000:.0f} ms of {listed(peers)}; the driver first saw its script run at "
          f"{listed(peer_seen)} ms")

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
    figure("start-up, process start to the page's scripts run / MiniBrowser's, the same", ratios)
    figure("start-up, process start to the page's scripts run, seconds", startups)
    figure("MiniBrowser, process start to its page's scripts run, seconds", peers)
    figure("start-up, process start to the driver seeing a message answered / MiniBrowser's, the same",
           [a / p for a, p in zip(app_seen, peer_seen)])
    figure("command round trip, microseconds", [mean * 1000], 0)
    saving = f"saving {SAVE_WORDS} words in the window"
    figure(f"{saving}: peak memory / file size (pretty-printed)", [p[0] for p in peaks])
    figure(f"{saving}: peak memory / compact size", [p[1] for p in peaks])
    figure(f"{saving}: peak growth / file size (pretty-printed)", [p[2] for p in peaks])
    figure(f"{saving}: the application's peak memory, MiB", [p[4] for p in peaks], 0)
    figure(f"{saving}: the web process's peak memory, MiB", [p[3] for p in peaks], 0)
    for in_flight, rate in rates.items():
        figure(f"frame bodies, {in_flight} in flight, frames/s", [rate], 1)


if __name__ == "__main__":
    main()
