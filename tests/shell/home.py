"""The first screens in the real window: first-run model setup with a download from a
loopback model host, the drop zone, opening a video, the recent list and settings, in the
light and the dark appearance.

Run inside a private session bus and X server (scripts/test.d/home.sh does that).
"""

import http.server
import os
import re
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import (  # noqa: E402
    APP, ARTIFACTS, PREFIX, ROOT, Session, activate_menu, call, check, expect, finish, fresh_env, install_test_model,
    make_clip, screenshot, wait_loaded,
)
from axe import audit, audited  # noqa: E402

PREFIX[0] = "home"
MAKE_MODEL = os.path.join(ROOT, "build", "bin", "quillet_make_test_model")
TINY = ("ggml-tiny.bin", 77_691_713)


class ModelHost(http.server.BaseHTTPRequestHandler):
    """Serves model files of the catalogue's length; slowly while `slow` is set, so that a
    download can be watched and cancelled. Their bytes cannot match the catalogue digest."""

    slow = threading.Event()
    requests = []

    def log_message(self, *a):
        pass

    def do_GET(self):
        name = self.path.rsplit("/", 1)[-1]
        ModelHost.requests.append((self.path, self.headers.get("Range")))
        if name != TINY[0]:
            self.send_error(404)
            return
        size = TINY[1]
        start = 0
        m = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range") or "")
        if m:
            start = int(m.group(1))
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(size - start))
        self.end_headers()
        chunk = bytes(1 << 20)
        sent = start
        try:
            while sent < size:
                n = min(len(chunk) if not ModelHost.slow.is_set() or sent - start < 3 << 20 else 65536, size - sent)
                self.wfile.write(chunk[:n])
                sent += n
                if ModelHost.slow.is_set() and sent - start >= 3 << 20:
                    time.sleep(0.1)
        except (BrokenPipeError, ConnectionResetError):
            pass


def text(s):
    return s.execute_script("return document.body.innerText")


# Presses the button reading `label` in the model row whose label is `model`.
PRESS_IN_ROW = """
const [model, label] = arguments;
const row = [...document.querySelectorAll('.mm-row')].find((r) => r.querySelector('.mm-label').firstChild.textContent === model);
const button = row && [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
if (!button) return false;
button.click();
return true;
"""

ROW_STATE = """
return ((model) => {
const row = [...document.querySelectorAll('.mm-row')].find((r) => r.querySelector('.mm-label').firstChild.textContent === model);
if (!row) return null;
const fill = row.querySelector('.progress-fill');
return {buttons: [...row.querySelectorAll('.mm-action button')].map((b) => b.textContent.trim()),
        fill: fill ? parseFloat(fill.style.width) : null};
})(arguments[0]);
"""


def wait_row(s, model, condition, what):
    script = ROW_STATE.replace("return ((model)", "const r = ((model)").replace("})(arguments[0]);", "})(arguments[0]); return !!r && " + condition + ";")
    deadline = time.time() + 30
    while time.time() < deadline:
        if s.execute_script(script, model):
            return
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}: {s.execute_script(ROW_STATE, model)}")


def painted(s):
    s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
    time.sleep(0.6)


def shot(s, name):
    painted(s)
    screenshot(os.path.join(ARTIFACTS, name))


@check("a fresh per-user folder shows the first-run panel with the compact model list")
def first_run(s, shot_name):
    s.wait_for("return document.querySelectorAll('.mm-row').length > 0", what="the model list")
    page = text(s)
    expect("One quick setup step" in page, f"no first-run panel: {page[:300]}")
    labels = s.execute_script("return [...document.querySelectorAll('.mm-label')].map((e) => e.firstChild.textContent)")
    expect(labels == ["Tiny", "Base", "Small", "Medium", "Large (Turbo)"], f"compact list {labels}")
    expect("Drop a video" not in page, "the drop zone shows before a model is there")
    expect("English-only variants are available in Settings." in page, "compact note missing")
    shot(s, shot_name)


@check("a download from the model host shows its bar and Cancel; cancelling offers Resume without a message")
def download_and_cancel(s):
    ModelHost.slow.set()
    expect(s.execute_script(PRESS_IN_ROW, "Tiny", "Download"), "no Download button for Tiny")
    wait_row(s, "Tiny", "r.fill > 0", "the progress bar to fill")
    state = s.execute_script(ROW_STATE, "Tiny")
    expect(state["buttons"] == ["Cancel"], f"row while downloading {state}")
    shot(s, "home-download-light.png")
    expect(s.execute_script(PRESS_IN_ROW, "Tiny", "Cancel"), "no Cancel")
    wait_row(s, "Tiny", "r.buttons[0] === 'Resume'", "the row to offer Resume")
    expect(s.execute_script("return document.querySelector('.warn') === null"), f"a message showed: {text(s)[:300]}")


@check("resuming asks the host for the rest, and a file that fails its digest shows the integrity text")
def resume_to_digest(s):
    ModelHost.slow.clear()
    del ModelHost.requests[:]
    expect(s.execute_script(PRESS_IN_ROW, "Tiny", "Resume"), "no Resume")
    s.wait_for("return !!document.querySelector('.mm .warn.small')", timeout=120, what="the integrity failure")
    warn = s.execute_script("return document.querySelector('.mm .warn.small').textContent")
    expect(warn == "The downloaded Tiny model failed its integrity check. Please try again.", f"message {warn!r}")
    expect(ModelHost.requests and (ModelHost.requests[0][1] or "").startswith("bytes="), f"requests {ModelHost.requests}")
    expect(s.execute_script(ROW_STATE, "Tiny")["buttons"] == ["Download"], "the failed file was kept")


@check("a model file in the models folder turns home into the drop zone using it")
def model_placed(s, home):
    install_test_model(home, "ggml-small.bin")
    s.get("app://localhost/index.html")
    wait_loaded(s)
    s.wait_for("return document.body.textContent.includes('Drop a video')", what="the drop zone")
    # The shell switches to the one downloaded model.
    s.wait_for("return document.querySelector('.dt-home-foot .hint').textContent === 'Using Small'", timeout=5,
               what="the footer to name Small")
    expect(s.execute_script("return document.activeElement !== null && document.querySelector('.dt-drop').tabIndex === 0"),
           "the drop zone takes no keyboard focus")


@check("a dropped video opens in the editor")
def drop_video(s, clip):
    got = call(s, "shell:event.emit", {"event": "drag://drop", "payload": {"paths": [clip], "position": {"x": 10, "y": 10}}})
    expect(got[0], f"emit {got}")
    s.wait_for("return !!document.querySelector('.workspace .dt-editor-title')", timeout=30, what="the editor")
    path = s.execute_script("return document.querySelector('.dt-editor-title').title")
    expect(path == clip, f"opened {path}")


@check("the menu item opens settings with the storage facts")
def settings_from_menu(s, shot_name, screen):
    activate_menu("settings")
    s.wait_for("return document.body.textContent.includes('Storage')", timeout=10, what="the settings view")
    facts = s.execute_script("return [...document.querySelectorAll('.dt-facts > *')].map((e) => e.textContent)")
    expect(facts[:4] == ["Models on disk", "1 of 8", "Space used", facts[3]] and facts[3] != "0 B", f"facts {facts}")
    shot(s, shot_name)
    audit(s, "home", screen)
    s.execute_script("[...document.querySelectorAll('button')].find((b) => b.textContent === '‹ Back').click()")
    s.wait_for("return document.body.textContent.includes('Drop a video')", what="home after settings")


@check("after a restart the recent list holds the opened video")
def recent_after_restart(s, clip, shot_name):
    s.wait_for("return !!document.querySelector('.dt-recent')", timeout=10, what="the recent list")
    names = s.execute_script("return [...document.querySelectorAll('.dt-recent-name')].map((e) => e.textContent)")
    expect(names == [os.path.basename(clip)], f"recent {names}")
    title = s.execute_script("return document.querySelector('.dt-recent').title")
    expect(title == clip, f"tooltip {title}")
    shot(s, shot_name)


@check("the dark appearance reaches the page")
def dark(s):
    expect(s.execute_script("return matchMedia('(prefers-color-scheme: dark)').matches"), "the page is not told it is dark")
    bg = s.execute_script("return getComputedStyle(document.body).backgroundColor")
    expect(bg == "rgb(28, 27, 25)", f"body background {bg}")


def session(env, name):
    s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, f"webdriver-home-{name}.log"))
    wait_loaded(s)
    return s


def main():
    for tool in (APP, MAKE_MODEL):
        if not os.path.exists(tool):
            print(f"[home] FAIL {tool} is missing (build first)")
            return 1
    os.makedirs(ARTIFACTS, exist_ok=True)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ModelHost)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    work = tempfile.mkdtemp(prefix="quillet-home-")
    try:
        env, home = fresh_env(os.path.join(work, "light"))
        env["QUILLET_MODEL_BASE_URL"] = f"http://127.0.0.1:{server.server_port}/models"
        env.pop("GTK_THEME", None)
        clip = make_clip(os.path.join(work, "videos"))
        s = session(env, "light")
        try:
            first_run(s, "home-firstrun-light.png")
            audited(s, "home", "home first run, light")
            download_and_cancel(s)
            resume_to_digest(s)
            model_placed(s, home)
            shot(s, "home-light.png")
            audited(s, "home", "home with a model, light")
            drop_video(s, clip)
            settings_from_menu(s, "settings-light.png", "settings, light")
        finally:
            s.quit()

        dark_env = dict(env, GTK_THEME="Adwaita:dark")
        s = session(dark_env, "dark")
        try:
            dark(s)
            recent_after_restart(s, clip, "home-dark.png")
            audited(s, "home", "home with a model, dark")
            settings_from_menu(s, "settings-dark.png", "settings, dark")
        finally:
            s.quit()

        fresh_dark, _ = fresh_env(os.path.join(work, "dark"))
        fresh_dark.update(GTK_THEME="Adwaita:dark", QUILLET_MODEL_BASE_URL=env["QUILLET_MODEL_BASE_URL"])
        s = session(fresh_dark, "firstrun-dark")
        try:
            first_run(s, "home-firstrun-dark.png")
            audited(s, "home", "home first run, dark")
        finally:
            s.quit()
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
