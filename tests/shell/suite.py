"""The real application under Xvfb, driven through WebKitWebDriver.

Run inside a private session bus and X server (scripts/test.d/shell.sh does that).
Every check prints PASS/FAIL/SKIP with the reason; the exit code is 1 when any fails.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from harness import (  # noqa: E402
    APP, ARTIFACTS, ROOT, Session, WebDriverError, call, check, children_of, expect, finish, fresh_env, make_clip,
    results, screenshot, wait_loaded,
)


@check("window opens at 1280 x 860 with the menu bar and the page")
def window_opens(s):
    rect = s.get_window_rect()
    expect((rect["width"], rect["height"]) == (1280, 860), f"window rect {rect}")
    info = s.execute_script("return [location.href, document.title, innerWidth, innerHeight, document.body.innerText]")
    expect(info[0] == "app://localhost/index.html", f"page {info[0]}")
    expect(info[1] == "Quillet", f"title {info[1]}")
    # The menu bar takes the top strip of the window.
    expect(info[2] == 1280 and 700 < info[3] < 860, f"page size {info[2]}x{info[3]}")
    expect("Quillet" in info[4], "the interface scaffold is not shown")


@check("the page cannot be made smaller than 1040 x 700, the menu bar coming on top")
def minimum_size(s):
    s.set_window_rect(width=600, height=400)
    time.sleep(0.3)
    rect = s.get_window_rect()
    inner = s.execute_script("return [innerWidth, innerHeight]")
    expect(inner[0] >= 1040 and inner[1] >= 700, f"the page shrank to {inner} in a window of {rect}")
    expect(rect["height"] > inner[1], f"no room for the menu bar: window {rect}, page {inner}")
    s.set_window_rect(width=1280, height=860)


@check("embedded files are served with their types; absent paths are refused")
def embedded_files(s):
    out = s.execute_async(
        """
const done = arguments[0];
const probe = async (p) => { const r = await fetch(p); return [r.status, r.headers.get("content-type"), r.headers.get("content-security-policy")]; };
Promise.all(["/index.html", "/assets/index.js", "/assets/style.css", "/INDEX.HTML", "/assets/"].map(probe)).then(done, (e) => done(String(e)));
"""
    )
    expect(isinstance(out, list), f"fetch failed: {out}")
    page, script, style, upper, folder = out
    expect(page[0] == 200 and page[1].startswith("text/html"), f"index.html {page}")
    expect(script[0] == 200 and script[1].startswith("text/javascript"), f"index.js {script}")
    expect(style[0] == 200 and style[1].startswith("text/css"), f"style.css {style}")
    expect(upper[0] == 404 and folder[0] == 404, f"absent paths answered {upper} {folder}")
    csp = page[2] or ""
    expect("script-src 'self' 'sha256-" in csp, f"policy without the bundle hash: {csp}")
    expect("media-src 'self' asset: http://127.0.0.1:" in csp, f"policy without the local-file origin: {csp}")


@check("the security policy blocks remote fetches and inline scripts, admits data: images")
def security_policy(s):
    out = s.execute_async(
        """
const done = arguments[0];
const out = {violations: []};
document.addEventListener("securitypolicyviolation", (e) => out.violations.push(e.violatedDirective));
(async () => {
  try { await fetch("https://example.com/"); out.fetch = "loaded"; } catch (e) { out.fetch = "blocked"; }
  const s = document.createElement("script"); s.textContent = "window.__inlineRan = true"; document.head.appendChild(s);
  out.inline = window.__inlineRan === true;
  out.image = await new Promise((res) => { const i = new Image(); i.onload = () => res("loaded"); i.onerror = () => res("failed");
    i.src = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="; });
  await new Promise((r) => setTimeout(r, 100));
  done(out);
})();
"""
    )
    expect(out["fetch"] == "blocked", f"remote fetch {out}")
    expect(any(v.startswith("connect-src") for v in out["violations"]), f"no connect-src violation: {out}")
    expect(out["inline"] is False, "an inline script ran")
    expect(out["image"] == "loaded", f"data: image {out['image']}")


@check("command round trip, unknown names and argument errors")
def commands(s):
    expect(call(s, "default_model_id") == [True, "base"], "default_model_id")
    expect(call(s, "cancel_transcription") == [True, None], "cancel_transcription")
    for name in ["TRANSCRIBE", "transcribe ", "transcrib"]:
        got = call(s, name)
        expect(got == [False, f"Command {name} not found"], f"{name!r}: {got}")
    got = call(s, "delete_model")
    expect(got == [False, "command delete_model missing required key id"], f"missing key: {got}")


@check("shell operations outside the grants are refused")
def grants(s, home):
    got = call(s, "shell:shell.execute", {"program": "sh"})
    expect(got[0] is False and "not allowed" in got[1], f"shell.execute: {got}")
    got = call(s, "shell:fs.remove", {"path": os.path.join(home, "x")})
    expect(got[0] is False and "not allowed" in got[1], f"fs.remove: {got}")
    outside = tempfile.mkdtemp(prefix="quillet-outside-")
    try:
        got = call(s, "shell:fs.write_text_file", {"path": os.path.join(outside, "a.srt"), "contents": "x"})
        expect(got[0] is False and not os.path.exists(os.path.join(outside, "a.srt")), f"write outside: {got}")
        sneaky = os.path.join(home, "..", os.path.basename(outside), "b.srt")
        got = call(s, "shell:fs.write_text_file", {"path": sneaky, "contents": "x"})
        expect(got[0] is False, f"write through ..: {got}")
    finally:
        shutil.rmtree(outside)
    inside = os.path.join(home, "captions.srt")
    got = call(s, "shell:fs.write_text_file", {"path": inside, "contents": "1\n00:00:00,000 --> 00:00:01,000\nhi\n"})
    expect(got == [True, None] and open(inside).read().endswith("hi\n"), f"write in home: {got}")
    expect(call(s, "shell:fs.read_text_file", {"path": inside})[1].endswith("hi\n"), "read back")
    # Granted and served: the built-in endpoint is out of reach here, so the check fails
    # with the update client's own text (or finds no update), never a refusal.
    got = call(s, "shell:updater.check")
    expect(got[0] is True or ("update server" in got[1] or "update manifest" in got[1]), f"updater.check: {got}")
    got = call(s, "shell:updater.download_and_install", {"rid": 12345})
    expect(got == [False, "no such update (check for updates first)"], f"updater.download_and_install: {got}")


@check("queued dialog answers stand in for the file dialogs and admit their paths")
def dialog_answers(s, home):
    outside = tempfile.mkdtemp(prefix="quillet-picked-")
    try:
        picked = os.path.join(outside, "talk.srt")
        got = call(s, "shell:automation.answer_dialogs", {"answers": [picked, None, [picked]]})
        expect(got == [True, None], f"answer_dialogs: {got}")
        expect(call(s, "shell:dialog.save", {"defaultPath": picked}) == [True, picked], "save answer")
        expect(call(s, "shell:dialog.open", {}) == [True, None], "cancelled answer")
        expect(call(s, "shell:dialog.open", {"multiple": True}) == [True, [picked]], "multiple answer")
        # The picked path is admitted, as a real pick is.
        got = call(s, "shell:fs.write_text_file", {"path": picked, "contents": "x"})
        expect(got == [True, None] and open(picked).read() == "x", f"write to the picked path: {got}")
    finally:
        shutil.rmtree(outside)


@check("key-value store keeps values in a pretty-printed file in the data folder")
def store(s, home):
    expect(call(s, "shell:store.set", {"path": "style-presets.json", "key": "presets", "value": [{"name": "A"}]})[0], "set")
    expect(call(s, "shell:store.get", {"path": "style-presets.json", "key": "presets"}) == [True, [{"name": "A"}]], "get")
    got = call(s, "shell:store.set", {"path": "../escape.json", "key": "k", "value": 1})
    expect(got[0] is False, f"store name with a folder part: {got}")
    text = open(os.path.join(home, ".local/share/com.quillet.desktop/style-presets.json")).read()
    expect(text.startswith('{\n  "presets": ['), f"store file {text!r}")


@check("a menu item's event reaches the page, then nothing for other ids")
def menu_event(s):
    s.execute_script(
        "window.__events = []; const o = window.__QUILLET__.emit;"
        "window.__QUILLET__.emit = (e, p) => { window.__events.push([e, p]); o(e, p); };"
    )

    def activate(target):
        subprocess.run(
            ["gdbus", "call", "--session", "--dest", "com.quillet.desktop", "--object-path", "/com/quillet/desktop",
             "--method", "org.gtk.Actions.Activate", "menu", f"[<'{target}'>]", "{}"],
            check=True, capture_output=True, timeout=10,
        )

    activate("export-vtt")
    activate("not-a-menu-item")
    s.wait_for("return window.__events.length > 0", timeout=5, what="the menu event")
    time.sleep(0.3)
    events = s.execute_script("return window.__events")
    expect(events == [["menu://export-vtt", None]], f"events {events}")


@check("a video is played and seeked through the local-file protocol")
def local_video(s, clip):
    out = s.execute_async(
        """
const [path, done] = arguments;
const v = document.createElement("video");
v.muted = true;
v.src = window.__QUILLET_SHELL__.fileBase + encodeURIComponent(path);
document.body.appendChild(v);
const fail = (why) => done({error: why, code: v.error && v.error.code, src: v.src});
v.onerror = () => fail("media error");
v.play().catch((e) => fail("play: " + e));
const started = Date.now();
const tick = setInterval(() => {
  if (v.currentTime > 0.3) {
    clearInterval(tick);
    v.pause();
    v.onseeked = () => done({time: v.currentTime, duration: v.duration, width: v.videoWidth});
    v.currentTime = 1.5;
  } else if (Date.now() - started > 20000) { clearInterval(tick); fail("never played"); }
}, 50);
""",
        clip,
        timeout=40,
    )
    expect("error" not in out, f"video: {out}")
    expect(abs(out["time"] - 1.5) < 0.1 and out["width"] == 320, f"video after seek: {out}")
    # Byte ranges, and nothing without the token.
    base = s.execute_script("return window.__QUILLET_SHELL__.fileBase")
    url = base + urllib.parse.quote(clip, safe="")
    with urllib.request.urlopen(urllib.request.Request(url, headers={"Range": "bytes=0-99"}), timeout=10) as r:
        expect(r.status == 206 and len(r.read()) == 100, f"range request answered {r.status}")
    origin = base.rsplit("/", 2)[0]
    for bad in [origin + "/" + urllib.parse.quote(clip, safe=""), origin + "/0123456789abcdef0123456789abcdef/" + urllib.parse.quote(clip, safe="")]:
        try:
            urllib.request.urlopen(bad, timeout=10)
            raise AssertionError(f"served without the token: {bad}")
        except urllib.error.HTTPError as e:
            expect(e.code == 404, f"{bad} answered {e.code}")


@check("an 8,294,400-byte frame body reaches export_push_frame")
def frame_body(s, clip, work):
    push = """
const [job, done] = arguments;
const body = new Uint8Array(1080 * 1920 * 4);
body.fill(7);
fetch("ipc://localhost/export_push_frame", {method: "POST", body, headers: {"x-job-id": job}})
  .then(async (r) => done([r.ok, JSON.parse(await r.text())]), (e) => done([false, "transport: " + e]));
"""
    request = {"sourcePath": clip, "outputPath": os.path.join(work, "out.mp4"), "width": 1080, "height": 1920,
               "totalFrames": 2, "copyAudio": False, "bitrate": 2000000}
    started = call(s, "export_start", {"request": request})
    expect(started[0], f"export_start: {started}")
    job = started[1]["jobId"]
    got = s.execute_async(push, job)
    call(s, "export_cancel", {"jobId": job})
    expect(got == [True, {"framesWritten": 1, "accepting": True}], f"push: {got}")


@check("geometry is saved on close and restored at the next start")
def geometry(env, home):
    s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-geometry.log"))
    try:
        wait_loaded(s)
        s.set_window_rect(x=60, y=40, width=1100, height=760)
        time.sleep(0.3)
        s.close()
    finally:
        s.quit()
    saved = json.load(open(os.path.join(home, ".config/com.quillet.desktop/window-state.json")))
    expect(saved == {"width": 1100.0, "height": 760.0, "x": 60.0, "y": 40.0, "maximized": False}, f"saved {saved}")
    s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-restored.log"))
    try:
        wait_loaded(s)
        rect = s.get_window_rect()
        expect(rect == {"x": 60, "y": 40, "width": 1100, "height": 760}, f"restored {rect}")
    finally:
        s.quit()


@check("a page from elsewhere in the window reaches neither the commands nor the shell")
def foreign_page(s):
    s.get("data:text/html,<p>elsewhere</p>")
    s.wait_for("return document.readyState === 'complete' && location.protocol === 'data:'", what="the other page")
    for cmd in ["default_model_id", "shell:store.get"]:
        got = call(s, cmd, {"path": "style-presets.json", "key": "presets"})
        expect(got[0] is False and "own page" in str(got[1]), f"{cmd} from elsewhere: {got}")
    s.get("app://localhost/index.html")
    wait_loaded(s)
    expect(call(s, "default_model_id") == [True, "base"], "back on our page")


@check("a channel delivers a command's messages in order, before its answer")
def channel_order(s, work):
    clip = os.path.join(work, "needs proxy.avi")
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=30:duration=6",
         "-c:v", "mpeg4", "-q:v", "5", clip],
        check=True, timeout=60,
    )
    out = s.execute_async(
        """
const [path, done] = arguments;
const seen = [];
const o = window.__QUILLET__.channel;
window.__QUILLET__.channel = (id, m) => { if (id === 777001) seen.push(m); o(id, m); };
window.webkit.messageHandlers.quillet.postMessage(JSON.stringify({cmd: "prepare_preview", args: {path, onEvent: "__CHANNEL__:777001"}}))
  .then((t) => done({reply: t, seen}), (e) => done({reply: "transport: " + e, seen}));
""",
        clip,
        timeout=120,
    )
    reply = out["reply"]
    expect(reply.startswith("1"), f"prepare_preview: {reply}")
    kinds = [m["kind"] for m in out["seen"]]
    expect(len(kinds) >= 2 and kinds[-1] == "ready" and set(kinds[:-1]) == {"preparing"}, f"messages {out['seen']}")
    progress = [m["progress"] for m in out["seen"][:-1]]
    expect(progress == sorted(progress) and progress[-1] == 1, f"progress out of order: {progress}")


def page_pixel(path):
    """The colour in the middle of the window's page area, from a screenshot."""
    out = subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-vf", "crop=1:1:640:430", "-f", "rawvideo",
         "-pix_fmt", "rgb24", "-"],
        check=True, capture_output=True, timeout=30,
    ).stdout
    return tuple(out[:3])


def running(pid):
    """Whether the process is alive, not merely waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


@check("restart runs the application afresh in the same process, page shown")
def restart(env):
    s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-restart.log"))
    pids = []
    try:
        wait_loaded(s)
        pids = [p for p in children_of(s.service.process.pid) if os.readlink(f"/proc/{p}/exe") == APP]
        expect(len(pids) == 1, f"application processes {pids}")
        try:
            call(s, "shell:process.restart")
        except WebDriverError:
            pass  # the process may be replaced before the answer travels back
        # The page's own background, as the first window showed it.
        page = page_pixel(os.path.join(ARTIFACTS, "shell-window.png"))
        shot = os.path.join(ARTIFACTS, "shell-restarted.png")
        same = lambda a: all(abs(x - y) <= 8 for x, y in zip(a, page))  # noqa: E731
        deadline = time.time() + 20
        while True:
            time.sleep(1)
            screenshot(shot)
            pixel = page_pixel(shot)
            if same(pixel) or time.time() > deadline:
                break
        expect(os.path.exists(f"/proc/{pids[0]}"), "the process ended instead of restarting")
        expect(same(pixel), f"the restarted window shows no page (pixel {pixel}, page {page})")
    finally:
        for p in pids:
            try:
                os.kill(p, 15)
            except ProcessLookupError:
                pass
        # Gone before the next start, which would otherwise hand itself to this one on the bus.
        deadline = time.time() + 15
        while any(running(p) for p in pids) and time.time() < deadline:
            time.sleep(0.1)
        for p in pids:
            try:
                os.kill(p, 9)
            except ProcessLookupError:
                pass
        s.quit()
        while bus_name_owned() and time.time() < deadline:
            time.sleep(0.1)


def bus_name_owned():
    """Whether an instance still holds the application's name on the session bus."""
    out = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
         "--method", "org.freedesktop.DBus.NameHasOwner", "com.quillet.desktop"],
        capture_output=True, text=True, timeout=10,
    )
    return "true" in out.stdout


@check("started without ffmpeg beside it, the window still opens with one line on standard error")
def missing_tool(env, work):
    alone = os.path.join(work, "alone")
    os.makedirs(alone)
    shutil.copy2(APP, os.path.join(alone, "quillet"))
    os.symlink(shutil.which("ffprobe"), os.path.join(alone, "ffprobe"))
    proc = subprocess.Popen([os.path.join(alone, "quillet")], env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    try:
        shot = os.path.join(work, "alone.png")
        page = page_pixel(os.path.join(ARTIFACTS, "shell-window.png"))
        deadline = time.time() + 20
        shown = False
        while not shown and time.time() < deadline and proc.poll() is None:
            time.sleep(1)
            screenshot(shot)
            shown = all(abs(x - y) <= 8 for x, y in zip(page_pixel(shot), page))
    finally:
        proc.terminate()
        err = proc.communicate(timeout=20)[1].decode(errors="replace")
    lines = [l for l in err.splitlines() if l.startswith("[quillet] sidecar check failed: ")]
    expect(len(lines) == 1 and "ffmpeg" in lines[0], f"standard error: {err!r}")
    expect(shown, "the window with its page did not show")


def main():
    if not os.path.exists(APP):
        print(f"[shell] FAIL {APP} is missing (build first)")
        return 1
    os.makedirs(ARTIFACTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quillet-shell-")
    env, home = fresh_env(work)
    # Outside the home folder and inside a hidden folder: still playable.
    clip = make_clip(os.path.join(work, ".hidden media"))
    try:
        s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver.log"))
        try:
            wait_loaded(s)
            window_opens(s)
            # Let the web view paint before the picture is taken.
            s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
            time.sleep(1)
            screenshot(os.path.join(ARTIFACTS, "shell-window.png"))
            embedded_files(s)
            security_policy(s)
            commands(s)
            grants(s, home)
            dialog_answers(s, home)
            store(s, home)
            menu_event(s)
            local_video(s, clip)
            frame_body(s, clip, work)
            channel_order(s, work)
            minimum_size(s)
            foreign_page(s)
        finally:
            s.quit()
        geometry(env, home)
        restart(env)
        missing_tool(env, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
