"""Cost of drawing one caption preview frame (React render plus layout of the current
phrase) at 1080 x 1920 in the application's own web view under Xvfb, over a minute of
playback (1,800 frames) with a 10,000-word transcript. Prints the median and the worst frame
and the share of frames over the 33 ms budget of 30 fps. Run through bench/preview_frames.sh."""

import os
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from figures import figure  # noqa: E402
from harness import APP, Session, fresh_env, wait_loaded  # noqa: E402
from player import build_checks, inject  # noqa: E402

RUN = """
const [words, first, count, done] = arguments;
const C = QuilletChecks;
const phrases = C.group_phrases(words);
const style = {...C.DEFAULT_CAPTION_STYLE, emphasisWords: ["never", "best", "free"]};
const el = document.createElement("div");
el.style.cssText = "position:fixed;left:0;top:0;width:1080px;height:1920px;overflow:hidden";
document.body.append(el);
const config = {width: 1080, height: 1920, fps: 30, durationInFrames: C.composition_frames(phrases, 30, null)};
const props = {videoSrc: "", phrases, style, muted: false};
(async () => {
  await document.fonts.ready;
  // Warm up: the first frames compile the code paths.
  for (let f = 0; f < 60; f++) C.draw_preview_frame(el, first - 60 + f, config, props);
  const times = [];
  for (let f = first; f < first + count; f++) {
    const t = performance.now();
    C.draw_preview_frame(el, f, config, props);
    const row = el.querySelector(".caption-row");
    if (row) row.getBoundingClientRect();
    else el.offsetHeight;
    times.push(performance.now() - t);
    // Let the web view paint between frames, as playback does.
    if (f % 30 === 0) await new Promise((r) => requestAnimationFrame(r));
  }
  done({times, phrases: phrases.length});
})();
"""


def main():
    work = tempfile.mkdtemp(prefix="quillet-bench-preview-")
    env, _ = fresh_env(work)
    checks = build_checks()
    pool = ["never", "the", "best", "way", "to", "make", "free", "captions", "is", "here.", "right", "now,"]
    words = [{"text": pool[i % len(pool)], "start": i * 0.3, "end": i * 0.3 + 0.27} for i in range(10_000)]
    s = Session(APP, env=env)
    print(f"machine load average {os.getloadavg()[0]:.1f} over {os.cpu_count()} cores")
    try:
        wait_loaded(s)
        inject(s, checks)
        # One minute from the twentieth minute on, far into the transcript.
        out = s.execute_async(RUN, words, 20 * 60 * 30, 60 * 30, timeout=600)
    finally:
        s.quit()
    times = sorted(out["times"])
    n = len(times)
    median = times[n // 2] if n % 2 else (times[n // 2 - 1] + times[n // 2]) / 2
    over = sum(1 for t in times if t > 33.0)
    print(f"preview frame at 1080x1920, 10,000 words ({out['phrases']} phrases), {n} frames:")
    # The web view gives whole milliseconds, so the mean says more than the median.
    print(f"  median {median:.2f} ms, mean {sum(times) / n:.3f} ms, worst {times[-1]:.2f} ms,"
          f" over 33 ms: {over} of {n} ({100 * over / n:.2f} %)")
    figure("preview frame at 1080x1920, 10,000 words, ms", times, 1)


if __name__ == "__main__":
    main()
