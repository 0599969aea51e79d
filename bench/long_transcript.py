"""Figures for the editor at real length, in the real window under Xvfb: a one-hour talk
(1920 x 1080, 30 fps, H.264/AAC, made here) opened with a 10,000-word project and with a
1,000-word one, each figure printed for both so that the growth shows:
- a keystroke in a line editor to the next painted frame (50 keys), paused and while playing;
- Enter that commits a line edit to the next painted frame after the preview shows the words;
- paints a second during 10 s of playback, and the lit line's lag behind the player then;
- a line's time button to its line lit and the preview's captions drawn, and to the video's
  seek done (10 lines spread over the hour);
- one scrolling frame of the transcript;
- resident memory of the application and of its web process after 60 s of playback.
Every figure is printed as
  figure: <name> = <median> (<min>–<max>, <n> runs, load <1-minute load average>)
On a loaded machine the figures are upper bounds. Run through bench/long_transcript.sh;
QUILLET_BENCH_ONLY=1000 or 10000 runs one project."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from harness import APP, Keys, Session, call, children_of, fresh_env, wait_loaded  # noqa: E402
from editor import CONTROL, ENTER, NULL, answer, click, js, type_into, wait_js  # noqa: E402
from figures import figure  # noqa: E402

HOUR = 3600
KEYS = 50
EDITS = 10
SEEKS = 10
PLAYS = 3


def make_hour(folder):
    """One minute encoded once and joined sixty times: a real hour of H.264 and AAC."""
    os.makedirs(folder, exist_ok=True)
    minute, listing, hour = (os.path.join(folder, n) for n in ("minute.mp4", "minute.txt", "talk.mp4"))
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60",
         "-f", "lavfi", "-i", "sine=frequency=300:duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "4M",
         "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", minute],
        check=True, timeout=600,
    )
    with open(listing, "w") as f:
        f.write("".join(f"file '{minute}'\n" for _ in range(HOUR // 60)))
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i", listing,
                    "-c", "copy", "-movflags", "+faststart", hour], check=True, timeout=600)
    os.remove(minute)
    return hour


def make_words(count):
    """Words spread evenly over the hour, in sentences of 6 to 12 words (9 on average)."""
    step = HOUR / count
    words, left, n = [], 6, 0
    for i in range(count):
        left -= 1
        end = left == 0 or i == count - 1
        words.append({"text": f"word{i}" + ("." if end else ""), "start": round(i * step, 3),
                      "end": round(i * step + step * 0.8, 3)})
        if end:
            n += 1
            left = 6 + n % 7
    return words


def lines_of(words):
    """(first word, start ms, end ms) of each transcript line, as the editor groups them."""
    lines, first = [], 0
    for i, w in enumerate(words):
        if w["text"].endswith(".") or i - first >= 11 or i == len(words) - 1:
            lines.append((first, round(words[first]["start"] * 1000), round(w["end"] * 1000)))
            first = i + 1
    return lines


def write_project(path, clip, words):
    stamp = "2026-01-01T00:00:00.000Z"
    with open(path, "w") as f:
        json.dump({"version": 1, "videoPath": clip, "words": words, "style": None, "modelId": "base", "language": None,
                   "createdAt": stamp, "updatedAt": stamp}, f)


# Helpers in the page: the moment after the next paint, a line's row by its first word, and
# scrolling the transcript until that row is in view, as a user would.
HELPERS = """
window.__bench = {
  painted: () => new Promise((done) => requestAnimationFrame(() => {
    const c = new MessageChannel();
    c.port1.onmessage = () => done(performance.now());
    c.port2.postMessage(0);
  })),
  first: (row) => {
    const w = row.querySelector('.tx-word');
    const m = w && /^word(\\d+)/.exec(w.textContent);
    return m ? Number(m[1]) : -1;
  },
  row(first) {
    return [...document.querySelectorAll('.tx-row')].find((r) => this.first(r) === first);
  },
  async reveal(first) {
    const box = document.querySelector('.ws-tabcontent');
    for (let k = 0; k < 40; k++) {
      const row = this.row(first);
      const b = box.getBoundingClientRect();
      if (row) {
        const r = row.getBoundingClientRect();
        if (r.top >= b.top + 40 && r.bottom <= b.bottom - 40) return true;
        box.scrollTop += r.top - b.top - b.height / 3;
      } else {
        const rows = [...document.querySelectorAll('.tx-row')].filter((r) => this.first(r) >= 0);
        const firsts = rows.map((r) => this.first(r));
        const mid = firsts[firsts.length >> 1];
        const span = rows[rows.length - 1].getBoundingClientRect().bottom - rows[0].getBoundingClientRect().top;
        const perWord = span / Math.max(1, firsts[firsts.length - 1] - firsts[0]);
        box.scrollTop += (first - mid) * perWord;
      }
      await this.painted();
    }
    return false;
  },
};
"""


def reveal(s, first):
    ok = s.execute_async("const [first, done] = arguments; window.__bench.reveal(first).then(done);", first, timeout=60)
    if not ok:
        raise RuntimeError(f"the line of word{first} could not be scrolled into view")


def row_part(s, first, css):
    return s.execute_script(f"return window.__bench.row(arguments[0]).querySelector({json.dumps(css)});", first)


def player_toggle(s):
    click(s, s.find_element("css selector", ".qp-stage"))


# Each keystroke's lag to the next paint, from the key and from its handling in the page, and
# when it came, in ms after the transcript's rows showed.
KEYLAG = """
window.__keys = [];
const ta = document.querySelector('.tx-ta');
ta.addEventListener('keydown', (e) => {
  const now = performance.now();
  const t0 = e.timeStamp > 0 && e.timeStamp <= now ? e.timeStamp : now;
  window.__bench.painted().then((t1) => window.__keys.push([t1 - t0, t1 - now, t0 - (window.__rowsShown ?? 0)]));
}, true);
"""


def keystrokes(s, first, playing):
    reveal(s, first)
    click(s, row_part(s, first, ".tx-time"))
    if playing:
        player_toggle(s)
        time.sleep(1)
    reveal(s, first)
    click(s, row_part(s, first, ".tx-text"))
    ta = s.find_element("css selector", ".tx-ta")
    s.execute_script(KEYLAG)
    for k in range(KEYS):
        type_into(s, ta, "abcdefghij"[k % 10])
    wait_js(s, f"window.__keys.length >= {KEYS}", "every key to be painted", 30)
    lags = js(s, "window.__keys")
    type_into(s, ta, Keys.ESCAPE)
    if playing:
        player_toggle(s)
    return [a for a, _, _ in lags], [b for _, b, _ in lags]


# From the Enter that commits to the next paint after the preview's captions show the word.
ENTERLAG = """
const [word] = arguments;
window.__lag = null;
const frame = document.querySelector('.preview-frame');
let t0 = null;
const onKey = (e) => { if (e.key === 'Enter' && !e.shiftKey) t0 = performance.now(); };
document.addEventListener('keydown', onKey, true);
const obs = new MutationObserver(() => {
  if (t0 === null || !frame.innerText.includes(word)) return;
  obs.disconnect();
  document.removeEventListener('keydown', onKey, true);
  window.__bench.painted().then((t1) => { window.__lag = t1 - t0; });
});
obs.observe(frame, {subtree: true, childList: true, characterData: true});
"""


def enters(s, lines):
    lags = []
    for k in range(EDITS):
        first, _, _ = lines[(k * 2 + 1) * len(lines) // (EDITS * 2)]
        reveal(s, first)
        click(s, row_part(s, first, ".tx-time"))
        time.sleep(0.3)
        reveal(s, first)
        click(s, row_part(s, first, ".tx-text"))
        ta = s.find_element("css selector", ".tx-ta")
        # The second word is retyped, so every row keeps its first word, by which it is found.
        old = js(s, "document.querySelector('.tx-ta').value").split()
        word = f"zeta{k}"
        s.execute_script(ENTERLAG, word.upper())
        type_into(s, ta, CONTROL + "a" + NULL)
        type_into(s, ta, " ".join([old[0], word] + old[2:]))
        type_into(s, ta, ENTER)
        wait_js(s, "window.__lag !== null", "the edit to reach the preview", 30)
        lags.append(js(s, "window.__lag"))
    return lags


# Video frames are counted by the frame callback, or where it never comes (a web view that
# composites without OpenGL) by the frames the player reports shown.
PLAY = """
const [seconds, done] = arguments;
let paints = 0, frames = 0, stop = false;
const video = document.querySelector('.preview-frame video');
const shown = () => {
  const q = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality() : null;
  return q ? q.totalVideoFrames - q.droppedVideoFrames : 0;
};
const shownBefore = shown();
const tick = () => { paints++; if (!stop) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
const onFrame = () => { frames++; if (!stop) video.requestVideoFrameCallback(onFrame); };
if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(onFrame);
setTimeout(() => {
  stop = true;
  const row = document.querySelector('.tx-row.active');
  done({paints, frames: frames || shown() - shownBefore, ms: video.currentTime * 1000,
        active: row ? window.__bench.first(row) : -1});
}, seconds * 1000);
"""


def line_at(lines, ms):
    index = 0
    for i, (_, start, _) in enumerate(lines):
        if start <= ms:
            index = i
    return index


def playback(s, lines, seconds, first):
    reveal(s, first)
    click(s, row_part(s, first, ".tx-time"))
    time.sleep(0.5)
    player_toggle(s)
    got = s.execute_async(PLAY, seconds, timeout=seconds + 60)
    player_toggle(s)
    index = {f: i for i, (f, _, _) in enumerate(lines)}
    player_line = line_at(lines, got["ms"])
    lag = player_line - index[got["active"]] if got["active"] in index else None
    return got["paints"] / seconds, got["frames"] / seconds, lag


SEEK = """
const [first, word, done] = arguments;
const frame = document.querySelector('.preview-frame');
const video = frame.querySelector('video');
let t0 = null, lit = null, seeked = null;
const finish = () => { if (lit !== null && seeked !== null) done({lit: lit - t0, seeked: seeked - t0}); };
document.addEventListener('click', () => { t0 = performance.now(); }, {capture: true, once: true});
video.addEventListener('seeked', () => { seeked = performance.now(); finish(); }, {once: true});
const look = () => {
  const row = document.querySelector('.tx-row.active');
  if (t0 !== null && row && window.__bench.first(row) === first && frame.innerText.includes(word)) {
    window.__bench.painted().then((t) => { lit = t; finish(); });
    return;
  }
  requestAnimationFrame(look);
};
requestAnimationFrame(look);
setTimeout(() => done({lit: lit === null ? null : lit - t0, seeked: seeked === null ? null : seeked - t0}), 20000);
"""


def seeks(s, lines):
    lit, seeked = [], []
    for k in range(SEEKS):
        first, _, _ = lines[(k * 2 + 1) * len(lines) // (SEEKS * 2) + 1]
        reveal(s, first)
        button = row_part(s, first, ".tx-time")
        s.execute_script("window.__seek = null; const [first, word] = arguments; const done = (r) => { if (window.__seek === null) window.__seek = r; };"
                         + SEEK.replace("const [first, word, done] = arguments;", ""), first, f"WORD{first}")
        click(s, button)
        wait_js(s, "window.__seek !== null", "the seek to be seen", 30)
        got = js(s, "window.__seek")
        if got["lit"] is not None:
            lit.append(got["lit"])
        if got["seeked"] is not None:
            seeked.append(got["seeked"])
    return lit, seeked


SCROLL = """
const [steps, done] = arguments;
(async () => {
  const box = document.querySelector('.ws-tabcontent');
  box.scrollTop = 0;
  await window.__bench.painted();
  const lags = [];
  for (let i = 0; i < steps; i++) {
    const t0 = performance.now();
    box.scrollTop += 320;
    lags.push((await window.__bench.painted()) - t0);
  }
  done(lags);
})();
"""


def resident_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def processes(s):
    """The application's process and its web process."""
    app = web = None
    for pid in children_of(s.service.process.pid):
        with open(f"/proc/{pid}/comm") as f:
            if f.read().strip() == "quillet":
                app = pid
    if app:
        for pid in children_of(app):
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    web = pid
    return app, web


# The moment the transcript's first rows are in the page, seen by the page itself.
ROWS_SHOWN = """
window.__rowsShown = null;
const seen = new MutationObserver(() => {
  if (document.querySelector('.tx-row .tx-text')) { window.__rowsShown = performance.now(); seen.disconnect(); }
});
seen.observe(document.body, {subtree: true, childList: true});
"""


def early_keystrokes(s, until_ms=5500):
    """Types into the first line from the moment its row shows, for the first seconds."""
    wait_js(s, "window.__rowsShown !== null", "the transcript's rows", 120)
    click(s, s.find_element("css selector", ".tx-row .tx-text"))
    ta = s.find_element("css selector", ".tx-ta")
    s.execute_script(KEYLAG)
    k = 0
    while js(s, "performance.now() - window.__rowsShown") < until_ms:
        type_into(s, ta, "abcdefghij"[k % 10])
        k += 1
    wait_js(s, f"window.__keys.length >= {k}", "every key to be painted", 30)
    keys = js(s, "window.__keys")
    type_into(s, ta, Keys.ESCAPE)
    return [(whole, at) for whole, _, at in keys]


def run_project(s, home, clip, count):
    words = make_words(count)
    lines = lines_of(words)
    project = os.path.join(home, f"talk-{count}.qlproj")
    write_project(project, clip, words)
    answer(s, project)
    s.execute_script(HELPERS + ROWS_SHOWN)
    call(s, "shell:event.emit", {"event": "menu://open-project", "payload": None})
    label = f"{count:,} words"
    early = early_keystrokes(s)
    for lo, hi in ((0, 1000), (1000, 5000)):
        figure(f"keystroke to paint {lo / 1000:.0f} to {hi / 1000:.0f} s after the rows show, {label}, ms",
               [lag for lag, at in early if lo <= at < hi], 1)
    wait_js(s, f"document.querySelector('.tx-count') && document.querySelector('.tx-count').textContent === '{len(lines)} lines'",
            "the project's transcript", 120)
    wait_js(s, "document.querySelector('.preview-frame video') && document.querySelector('.preview-frame video').readyState >= 2",
            "the preview's video", 120)
    middle = lines[len(lines) // 2][0]

    for state, playing in (("paused", False), ("playing", True)):
        whole, handled = keystrokes(s, middle, playing)
        figure(f"keystroke to paint, {state}, {label}, ms", whole, 1)
        figure(f"keystroke handled in the page to paint, {state}, {label}, ms", handled, 1)
    figure(f"Enter to the preview showing the words, {label}, ms", enters(s, lines), 1)

    paints, frames, lags = [], [], []
    for k in range(PLAYS):
        p, f, lag = playback(s, lines, 10, lines[(k + 1) * len(lines) // (PLAYS + 1)][0])
        paints.append(p)
        frames.append(f)
        if lag is not None:
            lags.append(lag)
    figure(f"paints a second while playing, {label}", paints, 1)
    figure(f"video frames a second while playing, {label}", frames, 1)
    figure(f"lit line behind the player after 10 s, {label}, lines", lags, 0)

    lit, seeked = seeks(s, lines)
    figure(f"seek by a line's time to the line lit and the captions drawn, {label}, ms", lit, 1)
    figure(f"seek by a line's time to the video's seek done, {label}, ms", seeked, 1)
    figure(f"one scrolling frame of the transcript, {label}, ms", s.execute_async(SCROLL, 60, timeout=120), 1)

    reveal(s, lines[1][0])
    click(s, row_part(s, lines[1][0], ".tx-time"))
    player_toggle(s)
    time.sleep(60)
    player_toggle(s)
    app, web = processes(s)
    figure(f"resident memory of the application after 60 s of playback, {label}, MB",
           [m for m in [resident_mb(app) if app else None] if m is not None], 0)
    figure(f"resident memory of the web process after 60 s of playback, {label}, MB",
           [m for m in [resident_mb(web) if web else None] if m is not None], 0)
    click(s, s.find_element("css selector", ".dt-back"))
    # The benchmark's edits are not kept.
    wait_js(s, "!document.querySelector('.workspace') || document.querySelector('[role=alertdialog]')", "the question", 30)
    if js(s, "document.querySelector('[role=alertdialog]') !== null"):
        click(s, s.find_element("xpath", "//*[@role='alertdialog']//button[normalize-space()='Discard']"))
    wait_js(s, "!document.querySelector('.workspace')", "the home screen", 30)


def main():
    only = os.environ.get("QUILLET_BENCH_ONLY")
    counts = [int(only)] if only else [1_000, 10_000]
    work = tempfile.mkdtemp(prefix="quillet-bench-long-")
    try:
        env, home = fresh_env(work)
        clip = make_hour(os.path.join(home, "Videos"))
        s = Session(APP, env=env, log_path=os.path.join(work, "webdriver.log"))
        try:
            wait_loaded(s)
            for count in counts:
                run_project(s, home, clip, count)
        finally:
            s.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
