"""Figures for the editor, measured in the real window under Xvfb:
- the exact export of a 1080 x 1920 clip from the web view, in frames a second, against the
  peer: a second process piping the window's own frames (captured once from an export by a
  copy of the application whose ffmpeg keeps what it is fed, then replayed from that file)
  into the same ffmpeg command (bench_frame_push with QUILLET_BENCH_ONLY=peer), interleaved,
  QUILLET_BENCH_ROUNDS rounds (5); and where a frame's time goes in the web view (drawing,
  read-back, the POST).
Typing in a long transcript is measured by bench/long_transcript.py.
Run through bench/editor_window.sh."""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from harness import APP, Session, call, fresh_env, wait_loaded  # noqa: E402
from figures import figure  # noqa: E402
from editor import answer, by_text, click, find, tab, wait_js, wait_text  # noqa: E402

SECONDS = int(os.environ.get("QUILLET_BENCH_SECONDS", "4"))
ROUNDS = int(os.environ.get("QUILLET_BENCH_ROUNDS", "5"))
figures = []  # (name, values, decimals), printed as figure lines at the end


def make_clip(folder):
    os.makedirs(folder, exist_ok=True)
    clip = os.path.join(folder, "portrait.mp4")
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size=1080x1920:rate=30:duration={SECONDS}",
         "-f", "lavfi", "-i", f"sine=frequency=300:duration={SECONDS}", "-c:v", "libx264", "-preset", "ultrafast",
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip],
        check=True, timeout=120,
    )
    return clip


def write_project(path, clip, count):
    # Sentences of twelve words, 0.4 s a word: every line of the transcript is one sentence.
    words = []
    for i in range(count):
        text = f"word{i}" + ("." if i % 12 == 11 else "")
        words.append({"text": text, "start": round(i * 0.4, 3), "end": round(i * 0.4 + 0.35, 3)})
    stamp = "2026-01-01T00:00:00.000Z"
    project = {"version": 1, "videoPath": clip, "words": words, "style": None, "modelId": "base", "language": None,
               "createdAt": stamp, "updatedAt": stamp}
    with open(path, "w") as f:
        json.dump(project, f)


def open_project(s, path, first_line):
    answer(s, path)
    call(s, "shell:event.emit", {"event": "menu://open-project", "payload": None})
    wait_js(s, f"document.querySelector('.tx-row .tx-text') && document.querySelector('.tx-row .tx-text').textContent.startsWith({json.dumps(first_line)})",
            "the project's transcript", 60)


def peer_fps(clip, frames_file):
    out = subprocess.run([os.path.join(ROOT, "build", "bin", "bench_frame_push")], capture_output=True, text=True,
                         env=dict(os.environ, QUILLET_BENCH_ONLY="peer", QUILLET_BENCH_SOURCE=clip,
                                  QUILLET_BENCH_FRAMES_FILE=frames_file), timeout=600).stdout
    m = re.search(r"peer: ([\d.]+) frames/s", out)
    return float(m.group(1)) if m else None


# A copy of the application whose ffmpeg keeps the raw frames piped into it in `capture`.
CAPTURING_FFMPEG = """#!/bin/sh
for a in "$@"; do
  if [ "$a" = "pipe:0" ]; then tee '{capture}' | '{real}' "$@"; exit $?; fi
done
exec '{real}' "$@"
"""


def capturing_app(folder, capture):
    os.makedirs(folder, exist_ok=True)
    app = os.path.join(folder, "quillet")
    try:
        os.link(APP, app)  # a link keeps /proc/self/exe in this folder without a copy
    except OSError:
        shutil.copy2(APP, app)
    bin_dir = os.path.dirname(APP)
    os.symlink(os.path.join(bin_dir, "ffprobe"), os.path.join(folder, "ffprobe"))
    os.symlink(os.path.realpath(os.path.join(bin_dir, "fonts")), os.path.join(folder, "fonts"))
    ffmpeg = os.path.join(folder, "ffmpeg")
    with open(ffmpeg, "w") as f:
        f.write(CAPTURING_FFMPEG.format(capture=capture, real=os.path.realpath(os.path.join(bin_dir, "ffmpeg"))))
    os.chmod(ffmpeg, 0o755)
    return app


def capture_frames(env, work, short, home):
    """The raw frames one exact export of the window hands ffmpeg, kept in a file."""
    capture = os.path.join(work, "frames.rgba")
    app = capturing_app(os.path.join(work, "capturing"), capture)
    s = Session(app, env=env, log_path=os.path.join(work, "webdriver-capture.log"))
    try:
        wait_loaded(s)
        window_export(s, short, os.path.join(home, "captured.mp4"))
    finally:
        s.quit()
    return capture


def summary(values, unit="", decimals=1):
    return (f"{statistics.median(values):.{decimals}f}{unit} ({min(values):.{decimals}f}{unit} to "
            f"{max(values):.{decimals}f}{unit}, {len(values)} runs)")


def window_export(s, short, out):
    open_project(s, short, "word0")
    tab(s, "Export")
    click(s, by_text(s, "button", "Exact"))
    answer(s, out)
    t0 = time.time()
    click(s, by_text(s, "button", "Export .MP4"))
    wait_text(s, f"Exported {os.path.basename(out)}", timeout=600)
    took = time.time() - t0
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_packets", "-of", "csv=p=0", out], capture_output=True, text=True).stdout
    click(s, find(s, ".dt-back"))
    return int(probe.strip()), took


# The steps of one default-style 1080 x 1920 frame in this web view, each timed alone: the
# drawing (vignette, outlined line with its shadow, bar; a one-pixel read makes it happen),
# the drawing with the read-back of the whole frame or of a caption band, and the POST of
# either body to the shell (to a job that does not exist: the back end takes the body and
# answers at once).
SHARES = """
const [band, done] = arguments;
(async () => {
  const w = 1080, h = 1920, runs = 15;
  const ctx = new OffscreenCanvas(w, h).getContext("2d", { willReadFrequently: true });
  const draw = () => {
    ctx.clearRect(0, 0, w, h);
    const g = ctx.createRadialGradient(w / 2, 0.4 * h, 0.3 * w, w / 2, 0.4 * h, 0.95 * w);
    g.addColorStop(0, "rgba(0,0,0,0)"); g.addColorStop(1, "rgba(0,0,0,0.55)");
    ctx.fillStyle = g; ctx.fillRect(0, 0, w, h);
    ctx.fillStyle = "rgba(255,255,255,0.14)"; ctx.fillRect(0, h - 10, w, 10);
    ctx.font = "900 96px Anton, sans-serif"; ctx.lineJoin = "round";
    ctx.shadowColor = "rgba(0,0,0,0.45)"; ctx.shadowBlur = 24; ctx.shadowOffsetY = 4;
    ctx.lineWidth = 20; ctx.strokeStyle = "#000"; ctx.strokeText("THE QUICK BROWN", 150, 0.86 * h);
    ctx.shadowColor = "rgba(0,0,0,0)"; ctx.fillStyle = "#fff"; ctx.fillText("THE QUICK BROWN", 150, 0.86 * h);
  };
  const time = async (fn) => {
    const t = [];
    for (let i = 0; i < runs; i++) { const t0 = performance.now(); await fn(); t.push(performance.now() - t0); }
    t.sort((a, b) => a - b);
    return t[runs >> 1];
  };
  const post = (body) => fetch("ipc://localhost/export_push_frame", {method: "POST", body, headers: {"x-job-id": "none"}})
    .then((r) => r.text());
  draw();
  const whole = new Uint8Array(ctx.getImageData(0, 0, w, h).data.buffer);
  const part = new Uint8Array(ctx.getImageData(0, h - band, w, band).data.buffer);
  done({
    draw: await time(() => { draw(); ctx.getImageData(0, 0, 1, 1); }),
    readWhole: await time(() => { draw(); ctx.getImageData(0, 0, w, h); }),
    readBand: await time(() => { draw(); ctx.getImageData(0, h - band, w, band); }),
    postWhole: await time(() => post(whole)),
    postBand: await time(() => post(part)),
  });
})().catch((e) => done({error: String(e)}));
"""


def exact_export(s, short, clip, home, frames_file):
    fps, peers, ratios = [], [], []
    frames = 0
    for i in range(ROUNDS):
        # Window and peer take turns going first.
        for step in (["window", "peer"] if i % 2 == 0 else ["peer", "window"]):
            if step == "window":
                frames, took = window_export(s, short, os.path.join(home, f"out-{i}.mp4"))
                fps.append(frames / took)
            else:
                peers.append(peer_fps(clip, frames_file))
        ratios.append(fps[-1] / peers[-1])
    print(f"exact export of {frames} frames at 1080x1920 from the real window, {ROUNDS} interleaved rounds, "
          "medians (range):")
    print(f"  the window:                                        {summary(fps, ' frames/s')}")
    print(f"  peer, the window's frames piped into the same ffmpeg: {summary(peers, ' frames/s')}")
    print(f"  window / peer: {summary(ratios, '', 3)}")
    figures.append(("exact export in the window / peer on the window's frames", ratios, 2))
    band = 1920 - 1420
    shares = s.execute_async(SHARES, band)
    if "error" in shares:
        print(f"  (the steps could not be timed: {shares['error']})")
        return
    print(f"  one frame's steps in the web view, medians of 15: drawing {shares['draw']:.1f} ms;"
          f" drawing and read-back of the whole frame {shares['readWhole']:.1f} ms, of a {band}-row band"
          f" {shares['readBand']:.1f} ms; POST of the whole frame {shares['postWhole']:.1f} ms, of the band"
          f" {shares['postBand']:.1f} ms")


def main():
    work = tempfile.mkdtemp(prefix="quillet-bench-editor-")
    env, home = fresh_env(work)
    clip = make_clip(os.path.join(home, "Videos"))
    short = os.path.join(home, "short.qlproj")
    write_project(short, clip, 12)
    try:
        frames_file = capture_frames(env, work, short, home)
        s = Session(APP, env=env, log_path=os.path.join(work, "webdriver.log"))
        try:
            wait_loaded(s)
            exact_export(s, short, clip, home, frames_file)
        finally:
            s.quit()
        print(f"(machine load average: {os.getloadavg()[1]:.1f})")
        for name, values, decimals in figures:
            figure(name, values, decimals)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
