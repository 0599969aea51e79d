"""Input from elsewhere in the real window: a shared project whose style is written to reach
ffmpeg's filter graph, paths that name no usable file, and a playlist named like a video.
Each does its own work or fails with a clear error; no other file is touched and the
application goes on.

Run inside a private session bus and X server (scripts/test.d/untrusted.sh does that).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(__file__))
from harness import (  # noqa: E402
    APP, ARTIFACTS, PREFIX, By, Session, answer, app_pid, call, check, expect, finish, fresh_env, install_test_model,
    make_clip, screenshot, wait_loaded,
)

PREFIX[0] = "untrusted"
ACCENT = (0xFF, 0xE1, 0x4D)  # the default accent colour, which takes the place of a bad one
STAMP = "2026-01-01T00:00:00.000Z"


def graph_payload(victim):
    return f"#ff0000:d=1,nullsink;nullsrc=s=2x2:d=0.1,metadata=mode=print:file={victim},nullsink;color=c=0xff0000"


def write_project(path, clip, style):
    words = [{"text": t, "start": i * 0.6, "end": i * 0.6 + 0.5} for i, t in enumerate(["One", "two", "three."])]
    with open(path, "w") as f:
        json.dump({"version": 1, "videoPath": clip, "words": words, "style": style, "modelId": "base",
                   "language": None, "createdAt": STAMP, "updatedAt": STAMP}, f)


def js(s, expr, *args):
    return s.execute_script(f"return ({expr});", *args)


def wait_text(s, text, timeout=30):
    s.wait_for(f"return document.body.innerText.includes({json.dumps(text)})", timeout=timeout, what=repr(text))


def click_button(s, label):
    s.find_element(By.XPATH, f"//button[normalize-space()={json.dumps(label)}]").click()


def snapshot(folder):
    """Every file under `folder` with its size and modification time, but for the per-user
    folder, which the web view and the recent list write to."""
    out = {}
    for root, dirs, names in os.walk(folder):
        dirs[:] = [d for d in dirs if os.path.join(root, d) != os.path.join(folder, "home")]
        for n in names:
            p = os.path.join(root, n)
            st = os.lstat(p)
            out[p] = (st.st_size, st.st_mtime_ns)
    return out


def bar_pixel(path, at, width, height):
    """The colour of the progress bar's row near its left end at `at` seconds."""
    raw = subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-ss", str(at), "-i", path, "-frames:v", "1",
         "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        capture_output=True, check=True, timeout=30,
    ).stdout
    expect(len(raw) == width * height * 3, f"frame of {len(raw)} bytes")
    at_px = ((height - 3) * width + 8) * 3
    return tuple(raw[at_px: at_px + 3])


@check("a shared project whose style is written to reach ffmpeg opens with the default style and exports only its video")
def hostile_style(s, work, clip, out):
    victim = os.path.join(work, "victim.txt")
    with open(victim, "w") as f:
        f.write("keep me")
    style = {"accentColor": graph_payload(victim), "fontSizePx": -96, "letterSpacingEm": 50, "position": "middle",
             "baseColor": "#fff;x", "showProgressBar": True, "showVignette": False}
    project = os.path.join(work, "shared.qlproj")
    write_project(project, clip, style)
    before = snapshot(work)
    answer(s, project)
    call(s, "shell:event.emit", {"event": "menu://open-project", "payload": None})
    s.wait_for("return !!document.querySelector('.workspace .dt-editor-title')", timeout=30, what="the editor")
    click_button(s, "Style")
    size = js(s, "[...document.querySelectorAll('label')].map(l => l.textContent).find(t => t.startsWith('Size'))")
    expect(size and "96" in size, f"the size row reads {size!r}")
    expect(js(s, "document.querySelector('input[type=color]').value") == "#ffe14d", "the accent colour input")

    click_button(s, "Export")
    target = os.path.join(out, "shared.mp4")
    click_button(s, "Fast")
    answer(s, target)
    click_button(s, "Export .MP4")
    wait_text(s, "Exported shared.mp4", timeout=120)
    screenshot(os.path.join(ARTIFACTS, "untrusted-1-exported.png"))
    after = snapshot(work)
    changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
    expect(changed == [target], f"files created or changed: {changed}")
    with open(victim) as f:
        expect(f.read() == "keep me", "the victim file was changed")
    got = bar_pixel(target, 2.8, 320, 240)
    expect(all(abs(a - b) < 48 for a, b in zip(got, ACCENT)), f"the bar is {got}, not the default accent")


@check("paths that name no usable file fail their calls with a clear error and the window goes on")
def unusable_paths(s, work, clip, out):
    pid = app_pid(s)
    project = os.path.join(work, "shared.qlproj")
    with open(project) as f:
        doc = json.load(f)
    fast = {"sourcePath": clip, "outputPath": "", "ass": "[Script Info]\n", "width": 320, "height": 240,
            "durationSec": 3.0, "copyAudio": False, "bitrate": 2000000, "showVignette": False,
            "showProgressBar": True, "accentColor": "#ffe14d"}
    exact = {"sourcePath": clip, "outputPath": "", "width": 320, "height": 240, "totalFrames": 30,
             "copyAudio": False, "bitrate": 2000000}
    empty = "No file was given: the path is empty."
    cases = [
        ("save_project", {"path": project, "project": {**doc, "videoPath": ""}}, [True, None]),
        ("export_fast", {"request": fast, "onEvent": "__CHANNEL__:9001"}, [False, empty]),
        ("export_start", {"request": exact}, [False, empty]),
        ("export_start", {"request": {**exact, "outputPath": "out.mp4"}},
         [False, 'Not a full path (it must begin with "/"): out.mp4']),
        ("probe_media", {"path": clip + "\u0000.txt"},
         [False, "This path holds a NUL character, which no file name can hold."]),
        ("load_project", {"path": "/" + "a" * 5000}, [False, "File name too long (os error 36)"]),
    ]
    for cmd, args, want in cases:
        got = call(s, cmd, args)
        expect(got == want, f"{cmd}: {got}")
    expect(app_pid(s) == pid and pid is not None, "the application was restarted or is gone")
    expect(call(s, "default_model_id") == [True, "base"], "the window no longer answers")
    expect(os.listdir(out) == ["shared.mp4"], f"the exports folder holds {os.listdir(out)}")


@check("a playlist named like a video is refused when it is opened, and the file it names is never read")
def playlist(s, work):
    secret = os.path.join(work, "secret.mp4")
    os.mkfifo(secret)
    fake = os.path.join(work, "playlist.mp4")
    with open(fake, "w") as f:
        f.write("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\nsecret.mp4\n#EXT-X-ENDLIST\n")
    # A reader of the FIFO would meet this writer; the test lets it go at the end.
    opened, releasing = [], threading.Event()

    def writer():
        fd = os.open(secret, os.O_WRONLY)
        opened.append(not releasing.is_set())
        os.close(fd)

    t = threading.Thread(target=writer, daemon=True)
    t.start()
    s.find_element(By.CSS_SELECTOR, ".dt-back").click()
    s.wait_for("return !document.querySelector('.workspace')", what="the home screen")
    got = call(s, "shell:event.emit", {"event": "drag://drop", "payload": {"paths": [fake], "position": {"x": 10, "y": 10}}})
    expect(got[0], f"drop: {got}")
    wait_text(s, "Couldn't read this video", timeout=30)
    screenshot(os.path.join(ARTIFACTS, "untrusted-2-playlist.png"))
    releasing.set()
    fd = os.open(secret, os.O_RDONLY | os.O_NONBLOCK)
    t.join(10)
    os.close(fd)
    expect(opened == [False], f"the named file was opened: {opened}")


def main():
    if not os.path.exists(APP):
        print(f"[untrusted] FAIL {APP} is missing (build first)")
        return 1
    os.makedirs(ARTIFACTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quillet-untrusted-")
    env, home = fresh_env(work)
    install_test_model(home)
    clip = make_clip(os.path.join(work, "Videos"), "clip.mp4", 3, "320x240")
    out = os.path.join(work, "Exports")
    os.makedirs(out)
    try:
        s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-untrusted.log"))
        try:
            wait_loaded(s)
            hostile_style(s, work, clip, out)
            unusable_paths(s, work, clip, out)
            playlist(s, work)
        finally:
            s.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
