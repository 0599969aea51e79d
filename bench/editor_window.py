"""Figures for the editor's exact export, measured in the real window under Xvfb, for a
portrait (1080 x 1920) and a landscape (1920 x 1080) clip of 4, 12 and 30 s:
- the window's frames a second against the peer's: a second process piping the window's own
  frames (captured once from an export by a copy of the application whose ffmpeg keeps what
  it is fed, then replayed from that file) into the same ffmpeg command, run the same way
  (bench_frame_push with QUILLET_BENCH_ONLY=peer), interleaved, QUILLET_BENCH_ROUNDS rounds
  (3). The window's time runs from the press on "Export .MP4" to the message that it is done,
  both seen in the page; the peer's from its ffmpeg's start to its end. Both sides count the
  same frames, those piped into ffmpeg;
- the window's extra time over the peer, in seconds, each round;
- the processor time a frame costs each side: the web process, the application, and the
  media tools it ran (ffmpeg and ffprobe), against the peer's ffmpeg;
- the web process's processor time a second over an export's first two seconds against its
  later ones: its warm-up, which each export pays again;
- where one frame's time goes on its road: drawing, read-back, waiting for its push (the
  frames after it that travel with it, and a push of those in flight to be answered), the POST
  to the shell, the shell reading the body, the wait for its turn (behind the frames before
  it, in its push too) and the band applied, the write into ffmpeg's pipe, the reply's way
  back to the page. The page's steps are seen by wrapping the export canvas's clears and
  read-backs and the replies' reading; the back end's come from its frame trace
  (QUILLET_FRAME_TRACE). The two are paired by frame number (the page draws its frames in
  order), every frame but the first, whose road is the job's start; the steps are means, so
  that they add up to the mean road.
QUILLET_BENCH_CPUS (0-3 by default) are the cores both sides are pinned to, by
bench/editor_window.sh; QUILLET_BENCH_ONLY=portrait-4 (landscape-30 and so on) runs one clip.
Typing in a long transcript is measured by bench/long_transcript.py."""

import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from harness import APP, Session, call, fresh_env, wait_loaded  # noqa: E402
from figures import figure  # noqa: E402
from editor import answer, by_text, click, find, js, tab, wait_js, wait_text  # noqa: E402
from long_transcript import processes  # noqa: E402

ROUNDS = int(os.environ.get("QUILLET_BENCH_ROUNDS", "3"))
SHAPES = [("portrait", "1080x1920"), ("landscape", "1920x1080")]
LENGTHS = [4, 12, 30]
TICK = os.sysconf("SC_CLK_TCK")


def make_clip(folder, name, size, seconds):
    os.makedirs(folder, exist_ok=True)
    clip = os.path.join(folder, f"{name}-{seconds}s.mp4")
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=30:duration={seconds}",
         "-f", "lavfi", "-i", f"sine=frequency=300:duration={seconds}", "-c:v", "libx264", "-preset", "ultrafast",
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


def ticks(pid, children=False):
    """Processor time of a process (and of its children it has waited for), in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    own = int(fields[11]) + int(fields[12])
    kids = int(fields[13]) + int(fields[14])
    return (kids if children else own) / TICK


def thread_ticks(pid):
    """Processor seconds of each of a process's threads, summed by thread name."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                head, rest = f.read().rsplit(")", 1)
        except OSError:
            continue
        name = head.split("(", 1)[1]
        fields = rest.split()
        out[name] = out.get(name, 0) + (int(fields[11]) + int(fields[12])) / TICK
    return out


def thread_shares(before, after, frames):
    """The threads' processor time a frame in ms, largest first, as text."""
    used = {k: after.get(k, 0) - before.get(k, 0) for k in after}
    top = sorted(((v, k) for k, v in used.items() if v > 0), reverse=True)[:8]
    return ", ".join(f"{k} {1000 * v / frames:.1f}" for v, k in top)


def wait_quiet(pid, timeout=15):
    """Until the process has used at most 20 ms of processor time in a second: the press
    comes once the editor has loaded, as a person's would. The preview's first load, a
    one-time cost of opening, would otherwise run beside the export's first frames."""
    deadline = time.time() + timeout
    last = ticks(pid)
    while time.time() < deadline:
        time.sleep(1)
        now = ticks(pid)
        if now - last <= 0.02:
            return
        last = now


def peer_run(clip, frames_file, size):
    """The peer's frames a second, its seconds and the processor time it took (its ffmpeg
    included)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run([os.path.join(ROOT, "build", "bin", "bench_frame_push")], capture_output=True, text=True,
                         env=dict(os.environ, QUILLET_BENCH_ONLY="peer", QUILLET_BENCH_SOURCE=clip,
                                  QUILLET_BENCH_FRAMES_FILE=frames_file, QUILLET_BENCH_SIZE=size), timeout=600).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    m = re.search(r"peer: ([\d.]+) frames/s in ([\d.]+) s", out)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return (float(m.group(1)) if m else None), (float(m.group(2)) if m else None), cpu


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


def capture_frames(env, work, project, home, name):
    """The raw frames one exact export of the window hands ffmpeg, kept in a file."""
    capture = os.path.join(work, f"{name}.rgba")
    folder = os.path.join(work, f"capturing-{name}")
    app = capturing_app(folder, capture)
    s = Session(app, env=env, log_path=os.path.join(work, f"webdriver-capture-{name}.log"))
    try:
        wait_loaded(s)
        window_export(s, project, os.path.join(home, f"captured-{name}.mp4"))
    finally:
        s.quit()
    shutil.rmtree(folder, ignore_errors=True)
    return capture


def summary(values, unit="", decimals=1):
    return (f"{statistics.median(values):.{decimals}f}{unit} ({min(values):.{decimals}f}{unit} to "
            f"{max(values):.{decimals}f}{unit}, {len(values)} runs)")


# The page's side of the road: each canvas's clears (the first of a band's drawing) and
# read-backs in the order they happen, tagged with the context they were made on, and when
# each reply's body has been read. The press on the button and the message that the export is
# done are timed here too, so that the driver's polling does not count.
ROAD = """
const now = () => performance.timeOrigin + performance.now();
const road = window.__road = {events: [], replies: [], pressed: null, done: null};
const ids = window.__roadIds = window.__roadIds || new WeakMap();
const idOf = (ctx) => {
  if (!ids.has(ctx)) ids.set(ctx, (window.__roadNext = (window.__roadNext || 0) + 1));
  return ids.get(ctx);
};
for (const proto of [OffscreenCanvasRenderingContext2D.prototype, CanvasRenderingContext2D.prototype]) {
  if (proto.__timed) continue;
  proto.__timed = true;
  const get = proto.getImageData, clear = proto.clearRect;
  proto.getImageData = function (...a) {
    const t0 = now();
    const r = get.apply(this, a);
    window.__road.events.push(["read", idOf(this), t0, now()]);
    return r;
  };
  proto.clearRect = function (...a) {
    window.__road.events.push(["clear", idOf(this), now(), null]);
    return clear.apply(this, a);
  };
}
if (!Response.prototype.__timed) {
  Response.prototype.__timed = true;
  const text = Response.prototype.text;
  Response.prototype.text = function () {
    const url = this.url;
    return text.call(this).then((v) => {
      if (url.endsWith("/export_push_frame")) window.__road.replies.push([now(), v]);
      return v;
    });
  };
}
const [button, out] = arguments;
button.addEventListener("click", () => { road.pressed = now(); }, {capture: true, once: true});
const seen = new MutationObserver(() => {
  if (document.body.innerText.includes("Exported " + out)) { road.done = now(); seen.disconnect(); }
});
seen.observe(document.body, {subtree: true, childList: true, characterData: true});
"""


def rate_between(samples, lo, hi):
    """Processor milliseconds a second between two moments (ms) of (moment, seconds used)."""
    inside = [x for x in samples if lo <= x[0] <= hi]
    if len(inside) < 2 or inside[-1][0] - inside[0][0] < 500:
        return None
    return 1000 * (inside[-1][1] - inside[0][1]) / ((inside[-1][0] - inside[0][0]) / 1000)


def window_export(s, project, out, trace=None):
    """Frames written, the seconds from the press to the message, the processor seconds of
    the web process, the application and its media tools, the page's road, and the web
    process's processor time a second over the export's first two seconds and from its
    third to half a second before its end (None where the export is too short)."""
    open_project(s, project, "word0")
    tab(s, "Export")
    click(s, by_text(s, "button", "Exact"))
    answer(s, out)
    button = by_text(s, "button", "Export .MP4")
    s.execute_script(ROAD, button, os.path.basename(out))
    app, web = processes(s)
    wait_quiet(web)
    cpu0 = (ticks(web), ticks(app), ticks(app, children=True))
    threads0 = (thread_ticks(web), thread_ticks(app))
    if trace:
        open(trace, "w").close()
    samples, sampling = [], threading.Event()

    def sample():
        while not sampling.is_set():
            samples.append((time.time() * 1000, ticks(web)))
            time.sleep(0.05)

    sampler = threading.Thread(target=sample)
    sampler.start()
    # QUILLET_BENCH_PERF=FILE records the web process and the application through the export.
    perf = None
    if os.environ.get("QUILLET_BENCH_PERF"):
        perf = subprocess.Popen(["perf", "record", "-F", "2999", "-g", "-o", os.environ["QUILLET_BENCH_PERF"],
                                 "-p", f"{web},{app}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    try:
        click(s, button)
        wait_text(s, f"Exported {os.path.basename(out)}", timeout=600)
        wait_js(s, "window.__road.done !== null", "the page to see the export done", 30)
    finally:
        sampling.set()
        sampler.join()
        if perf:
            perf.send_signal(2)
            perf.wait()
    cpu1 = (ticks(web), ticks(app), ticks(app, children=True))
    threads = [(b, a) for b, a in zip(threads0, (thread_ticks(web), thread_ticks(app)))]
    road = js(s, "window.__road")
    since = [(t - road["pressed"], used) for t, used in samples]
    length = road["done"] - road["pressed"]
    web_rates = (rate_between(since, 0, 2000), rate_between(since, 3000, length - 500))
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_packets", "-of", "csv=p=0", out], capture_output=True, text=True).stdout
    click(s, find(s, ".dt-back"))
    took = (road["done"] - road["pressed"]) / 1000
    return int(probe.strip()), took, [b - a for a, b in zip(cpu0, cpu1)], road, web_rates, threads


def read_trace(path):
    steps = {}
    with open(path) as f:
        for line in f:
            step, frame, us = line.split()
            steps.setdefault(int(frame), {})[step] = int(us) / 1000
    # Frames that travelled in one push are traced on its way under its first frame's number.
    carried = {}
    for frame in sorted(steps):
        if "received" in steps[frame]:
            steps[frame]["first_of_push"] = True
        for step in ("received", "read", "replied"):
            if step in steps[frame]:
                carried[step] = steps[frame][step]
            elif step in carried:
                steps[frame][step] = carried[step]
    return steps


# The steps, in the order a frame takes them, from the page's clearing of the canvas to the
# page having read the reply.
STEPS = [
    ("drawing", "draw", "readStart"),
    ("read-back", "readStart", "readEnd"),
    ("waiting for its push to go", "readEnd", "sent"),
    ("POST to the shell", "sent", "received"),
    ("shell reads the body", "received", "read"),
    ("turn and band applied", "read", "applied"),
    ("written to ffmpeg's pipe", "applied", "written"),
    ("reply to the shell's thread", "written", "replied"),
    ("reply to the page", "replied", "answered"),
]
ROAD_MOMENTS = [a for _, a, _ in STEPS] + [STEPS[-1][2]]


# The job's own moments before the first frame and after the last, as (name, from, to);
# "pressed" and "done" are the page's.
ENDS = [
    ("press to export_start in the back end", "pressed", "start"),
    ("ffmpeg started", "start", "spawned"),
    ("source probed", "spawned", "probed"),
    ("reply to the first frame's arrival", "probed", "received"),
    ("last frame's reply to export_finish", "replied", "finish"),
    ("ffmpeg ends the file", "finish", "exited"),
    ("output probed and moved into place", "exited", "finished"),
    ("export_finish to the message that the export is done", "finished", "done"),
]


def job_ends(road, steps):
    # The finish is traced under the count of frames written, which pushes refused after
    # ffmpeg's end may pass.
    first = steps.get(0, {})
    last = next((v for _, v in sorted(steps.items(), reverse=True) if "finish" in v), {})
    moments = {"pressed": road["pressed"], "done": road["done"]}
    for k in ("start", "spawned", "probed", "received"):
        if k in first:
            moments[k] = first[k]
    for k in ("finish", "exited", "finished"):
        if k in last:
            moments[k] = last[k]
    replied = [v["replied"] for v in steps.values() if "replied" in v]
    if replied:
        moments["replied"] = max(replied)
    if not all(a in moments and b in moments for _, a, b in ENDS):
        return None
    return [moments[b] - moments[a] for _, a, b in ENDS]


def page_frames(road):
    """The page's frames in drawing order, from the export canvas's calls: a frame redraws each
    of its bands (a clear each) and then reads them back (a read each); the first frame is one
    band, the whole canvas, and a frame with nothing to redraw reads one pixel, uncleared. The
    export canvas is the context read back most."""
    reads = {}
    for kind, ctx, _, _ in road["events"]:
        if kind == "read":
            reads[ctx] = reads.get(ctx, 0) + 1
    if not reads:
        return []
    canvas = max(reads, key=reads.get)
    frames, cur = [], None
    for kind, ctx, t, end in road["events"]:
        if ctx != canvas:
            continue
        if kind == "clear":
            if cur is None or cur["reads"]:
                cur = {"draw": t, "readStart": None, "readEnd": None, "clears": 0, "reads": 0}
                frames.append(cur)
            cur["clears"] += 1
        else:
            if cur is None or cur["reads"] >= max(cur["clears"], 1):
                cur = {"draw": t, "readStart": None, "readEnd": None, "clears": 0, "reads": 0}
                frames.append(cur)
            cur["reads"] += 1
            cur["readStart"] = cur["readStart"] or t
            cur["readEnd"] = end
    return frames


def road_steps(road, trace, in_flight):
    """Each frame's moments, the page's and the back end's paired by frame number, and the
    reason when they cannot be. Frame 0 is left out: its road is the job's start (see the
    ends)."""
    frames = page_frames(road)
    traced = sorted(f for f, v in trace.items() if "written" in v)
    # Frames drawn after the encoder's last one are never written.
    if len(frames) < len(traced) or traced != list(range(len(traced))):
        return [], f"the page drew {len(frames)} frames, the back end wrote {len(traced)}"
    # A push is traced on its arrival under its first frame's number.
    starts = [f for f in traced if "received" in trace[f] and trace[f].get("first_of_push")]
    ends = starts[1:] + [len(traced)]
    pushes = [list(range(a, b)) for a, b in zip(starts, ends)]
    replies = []
    for t, text in road["replies"]:
        try:
            replies.append((t, json.loads(text)["framesWritten"]))
        except (ValueError, KeyError, TypeError):
            pass
    # Pushes are answered in their order: the k-th reply read is the k-th push's (those after
    # the last written are refused).
    if len(replies) < len(pushes) or any(n < p[-1] + 1 for (_, n), p in zip(replies, pushes)):
        return [], f"{len(replies)} replies read for {len(pushes)} pushes"
    rows = []
    for k, carried in enumerate(pushes):
        # A push goes once its last frame is read back and the push `in_flight` before it
        # has been answered.
        sent = max(frames[carried[-1]]["readEnd"], replies[k - in_flight][0] if k >= in_flight else 0)
        for i in carried:
            if i == 0:
                continue
            moments = dict(frames[i], sent=min(sent, trace[i]["received"]), answered=replies[k][0], **trace[i])
            rows.append(moments)
    return rows, None


def ordered(row):
    """The row's moments along the road, each no earlier than the one before: the page's clock
    and the back end's may differ by a little. Also how far the furthest moment was moved."""
    out, moved, last = [], 0.0, None
    for name in ROAD_MOMENTS:
        t = row[name]
        if last is not None and t < last:
            moved = max(moved, last - t)
            t = last
        out.append(t)
        last = t
    return out, moved


def print_road(rows, rounds_timed, label):
    if not rows:
        print(f"  ({label}: the road could not be timed)")
        return
    paths = [ordered(r) for r in rows]
    steps = [[m[k + 1] - m[k] for k in range(len(STEPS))] for m, _ in paths]
    totals = [m[-1] - m[0] for m, _ in paths]
    total = statistics.mean(totals)
    print(f"  {label}: one frame's road, means of {len(rows)} frames (every frame but the first, of "
          f"{rounds_timed} rounds), {total:.1f} ms from drawing to the reply read (median "
          f"{statistics.median(totals):.1f} ms); the steps add up to it:")
    for k, (name, _, _) in enumerate(STEPS):
        ms = statistics.mean(s[k] for s in steps)
        print(f"    {name:32s} {ms:6.1f} ms ({100 * ms / total:4.0f}%)")
    moved = max(m for _, m in paths)
    if moved > 0:
        print(f"    (the two clocks: a moment was at most {moved:.1f} ms before the one it follows)")
    # Frames are drawn a push's worth at a time: the mean, not the median, gives the pace (the
    # rows hold every round's export, the gaps between them left out).
    gaps = [b["draw"] - a["draw"] for a, b in zip(rows, rows[1:]) if 0 <= b["draw"] - a["draw"] < 1000]
    if gaps:
        print(f"    a frame drawn every {statistics.mean(gaps):.1f} ms")


def exact_export(env, work, home, name, size, seconds):
    clip = make_clip(os.path.join(home, "Videos"), name, size, seconds)
    project = os.path.join(home, f"{name}-{seconds}s.qlproj")
    write_project(project, clip, 12)
    label = f"{name}, {seconds} s"
    frames_file = capture_frames(env, work, project, home, f"{name}-{seconds}s")
    # Both sides are timed over the frames piped in: ffmpeg encodes fewer (the overlay ends
    # with the video), the same number on both sides.
    w, h = (int(v) for v in size.split("x"))
    piped = os.path.getsize(frames_file) // (4 * w * h)
    trace = os.path.join(work, "frames.trace")
    s = Session(APP, env=dict(env, QUILLET_FRAME_TRACE=trace), log_path=os.path.join(work, "webdriver.log"))
    fps, peers, ratios, cpu, peer_cpu, roads, ends, rates = [], [], [], [], [], [], [], []
    extra, round_steps, untimed = [], [], []
    frames = 0
    try:
        wait_loaded(s)
        plan = call(s, "export_plan", {"durationSec": seconds, "width": w, "height": h})
        in_flight = int(plan[1]["pushesInFlight"]) if plan[0] else 4
        for i in range(ROUNDS):
            # Window and peer take turns going first.
            for step in (["window", "peer"] if i % 2 == 0 else ["peer", "window"]):
                if step == "window":
                    frames, took, used, road, web_rates, threads = window_export(
                        s, project, os.path.join(home, f"out-{i}.mp4"), trace)
                    print(f"  round {i + 1}, threads' processor time a frame, ms: web process: "
                          f"{thread_shares(*threads[0], piped)}; application: {thread_shares(*threads[1], piped)}")
                    rates.append(web_rates)
                    fps.append(piped / took)
                    cpu.append([1000 * u / piped for u in used])
                    steps = read_trace(trace)
                    rows, why = road_steps(road, steps, in_flight)
                    if why:
                        untimed.append(f"round {i + 1}: {why}")
                    else:
                        roads.extend(rows)
                        paths = [ordered(r)[0] for r in rows]
                        round_steps.append([statistics.mean(m[k + 1] - m[k] for m in paths)
                                            for k in range(len(STEPS))])
                    ends.append(job_ends(road, steps))
                    window_s = took
                else:
                    rate, peer_s, used = peer_run(clip, frames_file, size)
                    peers.append(rate)
                    peer_cpu.append(1000 * used / piped)
            ratios.append(fps[-1] / peers[-1])
            extra.append(window_s - peer_s)
    finally:
        s.quit()
        os.remove(frames_file)
    print(f"exact export of {piped} frames piped in, {frames} encoded, of {size} ({label}) from the real window, "
          f"{ROUNDS} interleaved rounds, medians (range):")
    print(f"  the window:                                        {summary(fps, ' frames/s')}")
    print(f"  peer, the window's frames piped into the same ffmpeg: {summary(peers, ' frames/s')}")
    print(f"  window / peer: {summary(ratios, '', 3)}")
    print(f"  the window's time over the peer's, each round: {summary(extra, ' s', 3)}")
    web, app, tools = (statistics.median(c[k] for c in cpu) for k in range(3))
    print(f"  processor time a frame: web process {web:.1f} ms, application {app:.1f} ms, its ffmpeg and ffprobe "
          f"{tools:.1f} ms; the peer, with its ffmpeg, {statistics.median(peer_cpu):.1f} ms")
    # The web process's warm-up: each export's first seconds cost more than its later ones.
    early = [r[0] for r in rates if r[0] is not None and r[1] is not None]
    later = [r[1] for r in rates if r[0] is not None and r[1] is not None]
    if early:
        print(f"  web process, processor time a second: the first 2 s {statistics.median(early):.0f} ms, "
              f"from the third second on {statistics.median(later):.0f} ms")
        figure(f"exact export, web process's first 2 s / its later seconds, processor time, {label}",
               [a / b for a, b in zip(early, later) if b], 2)
    ends = [e for e in ends if e]
    if ends:
        print("  before the first frame and after the last, medians:")
        for k, (name, _, _) in enumerate(ENDS):
            print(f"    {name:58s} {statistics.median(e[k] for e in ends):6.0f} ms")
    for line in untimed:
        print(f"  (the road of {line})")
    print_road(roads, len(round_steps), label)
    figure(f"exact export in the window / peer on the window's frames, {label}", ratios, 2)
    figure(f"exact export, the window's extra time over the peer, {label}, seconds", extra, 3)
    figure(f"exact export, processor time a frame in the web process, {label}, ms", [c[0] for c in cpu], 1)
    figure(f"exact export, processor time a frame in the application, {label}, ms", [c[1] for c in cpu], 1)
    # Each round's mean of a step, the means adding up to the round's mean road.
    for k, (step, _, _) in enumerate(STEPS):
        if round_steps:
            figure(f"exact export, {step}, {label}, mean ms", [r[k] for r in round_steps], 1)


def main():
    work = tempfile.mkdtemp(prefix="quillet-bench-editor-")
    env, home = fresh_env(work)
    only = os.environ.get("QUILLET_BENCH_ONLY")  # e.g. "portrait-4"
    try:
        for name, size in SHAPES:
            for seconds in LENGTHS:
                if only and only != f"{name}-{seconds}":
                    continue
                exact_export(env, work, home, name, size, seconds)
        print(f"(machine load average: {os.getloadavg()[1]:.1f}, pinned to the cores "
              f"{sorted(os.sched_getaffinity(0))})")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
