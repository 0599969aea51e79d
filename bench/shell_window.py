"""Figures for the desktop shell, measured in the real window under Xvfb:
start-up to the first page message, command round trip, frame-body throughput.
Run through bench/shell_window.sh."""

import os
import statistics
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))
from harness import Session  # noqa: E402

APP = os.path.join(ROOT, "build", "bin", "quillet")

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


def main():
    home = tempfile.mkdtemp(prefix="quillet-bench-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache")
    startups = []
    for _ in range(3):
        t0 = time.monotonic()
        s = Session(APP, env=env)
        try:
            while not s.execute_async(FIRST):
                time.sleep(0.005)
            startups.append(time.monotonic() - t0)
        finally:
            s.quit()
    print(f"start-up to first page message (includes the driver's launch): median {statistics.median(startups) * 1000:.0f} ms "
          f"of {', '.join(f'{x * 1000:.0f}' for x in startups)}")

    s = Session(APP, env=env)
    try:
        while not s.execute_async(FIRST):
            time.sleep(0.005)
        mean = s.execute_async(ROUND_TRIPS, 2000, timeout=120)
        print(f"command round trip (default_model_id, 2000 calls one after another): mean {mean * 1000:.0f} us")
        frames = 120
        for in_flight in (1, 2):
            secs = s.execute_async(FRAMES, frames, in_flight, timeout=300)
            mb = frames * 1080 * 1920 * 4 / 1e6
            print(f"frame bodies 1080x1920 RGBA, {in_flight} in flight: {frames / secs:.1f} frames/s ({mb / secs:.0f} MB/s)")
    finally:
        s.quit()


if __name__ == "__main__":
    main()
