"""The window keeps answering: a large project's save leaves its main loop free, and the
close button, pressed shortly after start while the update check waits on a slow server,
always closes a window with nothing unsaved.

Run inside a private session bus and X server (scripts/test.d/responsive.sh does that).
"""

import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import ARTIFACTS, APP, PREFIX, Session, check, expect, finish, fresh_env, wait_loaded  # noqa: E402
from x11 import Display  # noqa: E402

PREFIX[0] = "responsive"

# Sends a project of `count` words in the page's pieces, the main loop watched from the first
# piece to the save's answer; resolves to the answer and the main loop's longest gap (ms).
SAVE_WATCHED = """
const [path, count, done] = arguments;
const post = (cmd, args) => window.webkit.messageHandlers.quillet.postMessage(JSON.stringify({cmd, args}));
const raw = async (body, headers) => {
  const r = await fetch("ipc://localhost/save_project", {method: "POST", body, headers});
  const v = JSON.parse(await r.text());
  if (!r.ok) throw v;
  return v;
};
const enc = new TextEncoder();
const pieces = [];
let parts = [], bytes = 2, total = 0;
for (let i = 0; i < count; i++) {
  const w = JSON.stringify(["word" + (i % 1000), i * 0.25, i * 0.25 + 0.2]);
  if (parts.length && bytes + 1 + w.length > (1 << 20)) {
    pieces.push(enc.encode("[" + parts.join(",") + "]"));
    parts = []; bytes = 2;
  }
  bytes += (parts.length ? 1 : 0) + w.length;
  parts.push(w);
}
pieces.push(enc.encode("[" + parts.join(",") + "]"));
for (const p of pieces) total += p.byteLength;
const stamp = "2026-01-01T00:00:00.000Z";
const header = {path, project: {version: 1, videoPath: "/v/clip.mp4", words: [], style: null, modelId: "base",
  language: null, createdAt: stamp, updatedAt: stamp}, wordCount: count, wordBytes: total};
(async () => {
  await post("shell:automation.watch_main_loop", {});
  const {saveId} = await raw(enc.encode(JSON.stringify(header)), {});
  let answer;
  for (const [i, body] of pieces.entries())
    answer = await raw(body, {"x-save-id": saveId, "x-save-piece": String(i + 1)});
  return answer;
})().then(
  async (a) => done([true, a, JSON.parse((await post("shell:automation.main_loop_gap", {})).slice(1))]),
  async (e) => done([false, String(e), JSON.parse((await post("shell:automation.main_loop_gap", {})).slice(1))]));
"""


@check("a large project's save leaves the window's main loop ticking at most 50 ms apart")
def save_keeps_the_window_answering(env, work):
    s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-responsive-save.log"))
    try:
        wait_loaded(s)
        path = os.path.join(work, "large.qlproj")
        ok, answer, longest = s.execute_async(SAVE_WATCHED, path, 3_000_000, timeout=240)
        expect(ok and answer is None, f"the save: {answer}")
        size = os.path.getsize(path)
        expect(size > 150 << 20, f"the project written is only {size} bytes")
        print(f"[responsive] {size >> 20} MiB saved; the main loop's longest gap {longest:.1f} ms", flush=True)
        expect(longest <= 50, f"the main loop went {longest:.0f} ms without a tick during the save")
    finally:
        s.quit()


class SlowUpdateServer:
    """A loopback release server that holds every manifest request for `hold` seconds."""

    def __init__(self, hold):
        self.requests = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                server.requests += 1
                time.sleep(hold)
                try:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                except OSError:
                    pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.http.daemon_threads = True
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.endpoint = f"http://127.0.0.1:{self.http.server_port}/latest.json"


# The page's silent update check starts this long after the page loads.
SILENT_CHECK_S = 5.0


@check("the close button always closes a window with nothing unsaved, also while the update check waits")
def closes_always_close(env, work):
    server = SlowUpdateServer(hold=30)
    display = Display()
    lost = []
    runs = 50
    try:
        for i in range(runs):
            home = tempfile.mkdtemp(dir=work, prefix=f"close-{i}-")
            run_env = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                           XDG_DATA_HOME=os.path.join(home, ".local/share"),
                           XDG_CACHE_HOME=os.path.join(home, ".cache"), QUILLET_UPDATER_ENDPOINT=server.endpoint)
            with open(os.path.join(ARTIFACTS, "responsive-close.log"), "a") as log:
                app = subprocess.Popen([APP], env=run_env, stdout=log, stderr=log)
            try:
                window, began = None, time.time()
                while window is None and time.time() - began < 30:
                    window = display.window_of(app.pid)
                    time.sleep(0.02)
                expect(window is not None, f"run {i}: no window")
                # Spread over the start: before the page has loaded, as it loads, and (every
                # fifth run) once the silent update check waits on the server.
                after = SILENT_CHECK_S + 1.0 + (i % 3) * 0.4 if i % 5 == 4 else (i % 10) * 0.15
                time.sleep(after)
                display.request_close(window)
                try:
                    app.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    lost.append(f"run {i} (closed {after:.2f} s after the window showed)")
            finally:
                if app.poll() is None:
                    app.kill()
                    app.wait()
        expect(server.requests > 0, "the update check never reached the server")
        expect(not lost, f"{len(lost)} of {runs} close requests were lost: {', '.join(lost)}")
    finally:
        display.close()
        server.http.shutdown()


def main():
    only = sys.argv[1:]
    work = tempfile.mkdtemp(prefix="quillet-responsive-")
    env, _home = fresh_env(work)
    if not only or 'save' in only:
        save_keeps_the_window_answering(env, work)
    if not only or 'close' in only:
        closes_always_close(env, work)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
