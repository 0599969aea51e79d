"""Work that outlives its screen, in the real window: the batch screen's model leaves the
editor's words alone, a project saves back to the file it was opened from, leaving or quitting
during an export asks and stops it, a deleted model is no longer offered, leaving or reloading
during a preview's conversion stops it, and quitting during a batch run asks.

Run inside a private session bus and X server (scripts/test.d/ownership.sh does that).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import (  # noqa: E402
    APP, ARTIFACTS, PREFIX, By, Session, WebDriverError, activate_menu, call, check, children_of, expect, finish,
    fresh_env, install_test_model, make_clip, wait_loaded,
)
from editor import activate, answer, app_pid, by_text, click, correct_first_line, find, js, shot, tab, wait_js  # noqa: E402

PREFIX[0] = "ownership"
ROWS = "[...document.querySelectorAll('.tx-row .tx-text')].map(e => e.textContent)"

# Notes whether a transcription ever shows from now on.
WATCH_TRANSCRIPTION = """
window.__transcribing = false;
const look = () => { if (document.querySelector('.ws-status, .tx-loading')) window.__transcribing = true; };
new MutationObserver(look).observe(document.body, {subtree: true, childList: true});
"""


def write_project(path, clip, texts):
    """A project whose words are the texts, one second each."""
    words = [{"text": t, "start": float(i), "end": i + 0.8} for i, t in enumerate(texts)]
    stamp = "2026-01-01T00:00:00.000Z"
    with open(path, "w") as f:
        json.dump({"version": 1, "videoPath": clip, "words": words, "style": None, "modelId": "base",
                   "language": None, "createdAt": stamp, "updatedAt": stamp}, f)
    return path


def open_project(s, path):
    answer(s, path)
    call(s, "shell:event.emit", {"event": "menu://open-project", "payload": None})
    wait_js(s, "document.querySelector('.tx-row')", "the project's transcript", 30)


def go_home(s, discard=False):
    click(s, find(s, ".dt-back"))
    if discard:
        wait_js(s, "document.querySelector('[role=alertdialog]')", "the question")
        click(s, s.find_element(By.XPATH, "//*[@role='alertdialog']//button[normalize-space()='Discard']"))
    wait_js(s, "!document.querySelector('.workspace') && document.querySelector('.dt-drop')", "the home screen", 15)


def drop(s, paths):
    got = call(s, "shell:event.emit", {"event": "drag://drop", "payload": {"paths": paths, "position": {"x": 10, "y": 10}}})
    expect(got == [True, None], f"drop: {got}")


def footer(s):
    return js(s, "document.querySelector('.dt-home-foot .hint').textContent")


def question(s):
    wait_js(s, "document.querySelector('[role=alertdialog]')", "the question")
    return js(s, "document.querySelector('[role=alertdialog]').innerText")


def reply(s, label):
    click(s, s.find_element(By.XPATH, f"//*[@role='alertdialog']//button[normalize-space()='{label}']"))
    wait_js(s, "!document.querySelector('[role=alertdialog]')", "the question to close")


def ffmpeg_children(pid):
    kids = []
    for k in children_of(pid):
        try:
            if open(f"/proc/{k}/comm").read().strip() == "ffmpeg":
                kids.append(k)
        except OSError:
            pass
    return kids


def start_export(s, path):
    tab(s, "Export")
    click(s, by_text(s, "button", "Exact"))
    answer(s, path)
    click(s, by_text(s, "button", "Export .MP4"))
    wait_js(s, "document.querySelector('.progress .dt-cancel')", "the export to run", 30)


@check("a model chosen on the batch screen leaves the editor's corrected words and starts no transcription")
def batch_model_is_the_queues(s, w):
    open_project(s, w["talk"])
    correct_first_line(s, "Corrected by hand.")
    s.execute_script(WATCH_TRANSCRIPTION)
    drop(s, w["queue"])
    wait_js(s, "document.getElementById('batch-model') && document.querySelectorAll('li.dt-job').length === 2", "the batch view")
    wait_js(s, "[...document.getElementById('batch-model').options].some(o => o.value === 'tiny')", "Tiny in the queue's menu")
    click(s, find(s, "#batch-model option[value='tiny']"))
    expect(js(s, "document.getElementById('batch-model').value") == "tiny", "the queue's model did not change")
    click(s, s.find_element(By.XPATH, "//button[normalize-space()='‹ Back']"))
    wait_js(s, "document.querySelector('.workspace')", "the editor again")
    # Long enough for a transcription the choice would have started to show.
    time.sleep(2)
    rows = js(s, ROWS)
    expect(rows[0] == "Corrected by hand.", f"the corrected line is gone: {rows}")
    expect(not js(s, "window.__transcribing"), "a transcription started")
    expect(js(s, "document.querySelector('.ws-requality select').value") == "base", "the editor's model changed")
    shot(s, "ownership-1-back-from-batch")
    go_home(s, discard=True)
    expect(footer(s) == "Using Base", f"the app's choice changed: {footer(s)!r}")


@check("a project reopened from the recent list saves to that file, without a dialog")
def saves_to_its_file(s, w):
    project = w["talk"]
    click(s, s.find_element(By.XPATH, "//button[contains(@class, 'dt-recent')][contains(., 'talk.qlproj')]"))
    wait_js(s, "document.querySelector('.tx-row')", "the reopened transcript", 30)
    correct_first_line(s, "Saved where it came from.")
    decoy = os.path.join(w["home"], "decoy.qlproj")
    answer(s, decoy)
    # Save Project, which Ctrl+S chooses.
    activate_menu("save-project")
    deadline = time.time() + 15
    while time.time() < deadline and json.load(open(project))["words"][0]["text"] != "Saved":
        time.sleep(0.2)
    texts = [x["text"] for x in json.load(open(project))["words"]]
    expect(texts[:4] == ["Saved", "where", "it", "came"], f"the opened file holds {texts}")
    expect(call(s, "shell:dialog.save", {}) == [True, decoy], "Save asked for a file")
    beside = os.path.splitext(w["clip"])[0] + ".qlproj"
    expect(not os.path.exists(beside) and not os.path.exists(decoy), "Save wrote another file")
    # Nothing unsaved now: home at once, and the file reopens with the edit.
    go_home(s)
    click(s, s.find_element(By.XPATH, "//button[contains(@class, 'dt-recent')][contains(., 'talk.qlproj')]"))
    wait_js(s, "document.querySelector('.tx-row')", "the reopened transcript", 30)
    expect(js(s, ROWS)[0].startswith("Saved where it came from."), f"reopened {js(s, ROWS)}")
    go_home(s)


@check("leaving during an export asks: Cancel keeps the editor and the export, Stop Export stops it and leaves no file")
def leave_during_export(s, w):
    open_project(s, w["long"])
    out = os.path.join(w["out"], "left.mp4")
    start_export(s, out)
    click(s, find(s, ".dt-back"))
    text = question(s)
    expect(text.startswith("Stop exporting “long talk” and close it?"), f"question {text!r}")
    shot(s, "ownership-2-stop-question")
    reply(s, "Cancel")
    expect(js(s, "document.querySelector('.workspace .progress') !== null"), "Cancel stopped the export")
    pid = app_pid(s)
    expect(ffmpeg_children(pid), "no encoder runs after Cancel")
    click(s, find(s, ".dt-back"))
    question(s)
    reply(s, "Stop Export")
    wait_js(s, "!document.querySelector('.workspace') && document.querySelector('.dt-drop')", "the home screen", 30)
    expect(not os.path.exists(out), "the stopped export left its file")
    expect(ffmpeg_children(pid) == [], f"an encoder still runs: {ffmpeg_children(pid)}")


@check("a deleted model is read again when a screen shows: home and the queue no longer offer it")
def deleted_model(s, w):
    expect(footer(s) == "Using Base", f"footer {footer(s)!r}")
    os.remove(os.path.join(w["models"], "ggml-base.bin"))
    click(s, s.find_element(By.XPATH, "//button[normalize-space()='Batch…']"))
    wait_js(s, "[...document.getElementById('batch-model').options].map(o => o.value).join() === 'tiny'",
            "the queue's menu without Base", 15)
    click(s, s.find_element(By.XPATH, "//button[normalize-space()='‹ Back']"))
    wait_js(s, "document.querySelector('.dt-home-foot')", "the home screen")
    wait_js(s, "document.querySelector('.dt-home-foot .hint').textContent === 'Using Tiny'", "home to use Tiny", 15)


@check("quitting during a batch run asks; Cancel keeps the process and the run")
def quit_during_batch(s, w):
    drop(s, [w["long_clip"], *w["queue"]])
    start = "//button[starts-with(normalize-space(), 'Start (')]"
    wait_js(s, "[...document.querySelectorAll('button')].some(b => /^Start \\(/.test(b.textContent) && !b.disabled)",
            "the batch's Start", 15)
    click(s, s.find_element(By.XPATH, start))
    wait_js(s, "[...document.querySelectorAll('button')].some(b => b.textContent === 'Stop')", "the run", 15)
    pid = app_pid(s)
    activate("quit")
    text = question(s)
    expect(text.startswith("Stop the batch queue and quit?"), f"question {text!r}")
    shot(s, "ownership-3-batch-question")
    reply(s, "Cancel")
    time.sleep(1)
    expect(os.path.exists(f"/proc/{pid}"), "Cancel quit")
    expect(js(s, "[...document.querySelectorAll('button')].some(b => b.textContent === 'Stop')"), "Cancel stopped the run")
    click(s, s.find_element(By.XPATH, "//button[normalize-space()='Stop']"))
    wait_js(s, "[...document.querySelectorAll('button')].some(b => b.textContent.startsWith('Start ('))", "the run to stop", 60)
    click(s, s.find_element(By.XPATH, "//button[normalize-space()='‹ Back']"))
    wait_js(s, "document.querySelector('.dt-home-foot')", "the home screen")


@check("quitting during an export asks; Cancel keeps it, Stop Export stops it, leaves no file and quits")
def quit_during_export(s, w):
    open_project(s, w["long"])
    out = os.path.join(w["out"], "quit.mp4")
    start_export(s, out)
    pid = app_pid(s)
    activate("quit")
    expect(question(s).startswith("Stop exporting “long talk” and close it?"), "no question on quitting")
    reply(s, "Cancel")
    time.sleep(1)
    expect(os.path.exists(f"/proc/{pid}") and js(s, "document.querySelector('.workspace .progress') !== null"),
           "Cancel quit or stopped the export")
    activate("quit")
    question(s)
    try:
        reply(s, "Stop Export")
    except WebDriverError:
        pass  # the window may be gone before the click's answer arrives; the process tells
    deadline = time.time() + 30
    while time.time() < deadline and os.path.exists(f"/proc/{pid}") and open(f"/proc/{pid}/stat").read().split()[2] != "Z":
        time.sleep(0.2)
    expect(not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().split()[2] == "Z",
           "the application is still running")
    expect(not os.path.exists(out), "the stopped export left its file")


def make_avi(folder, name, seconds):
    """A video the web view cannot play, so that opening it converts it for the preview."""
    os.makedirs(folder, exist_ok=True)
    clip = os.path.join(folder, name)
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", f"testsrc=size=640x360:rate=30:duration={seconds}",
         "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}", "-c:v", "mpeg4", "-q:v", "8", "-c:a", "pcm_s16le",
         "-shortest", clip],
        check=True, timeout=300,
    )
    return clip


def conversions(pid):
    """The application's ffmpeg children that write a preview."""
    found = []
    for k in ffmpeg_children(pid):
        try:
            if b"/previews/" in open(f"/proc/{k}/cmdline", "rb").read():
                found.append(k)
        except OSError:
            pass
    return found


def leave_editor(s):
    """Back to the home screen, discarding the transcript when the editor asks."""
    click(s, find(s, ".dt-back"))
    wait_js(s, "document.querySelector('[role=alertdialog]') || document.querySelector('.dt-drop')",
            "the home screen or the question", 15)
    if js(s, "!!document.querySelector('[role=alertdialog]')"):
        reply(s, "Discard")
    wait_js(s, "!document.querySelector('.workspace') && document.querySelector('.dt-drop')", "the home screen", 15)


@check("leaving a long AVI while its preview is converted, or reloading the page then, ends its ffmpeg within a second and leaves no partial file")
def preview_conversion_ends(s, w):
    pid = app_pid(s)
    for leave in ("leave the editor", "reload the page"):
        drop(s, [w["avi"]])
        deadline = time.time() + 30
        while time.time() < deadline and not conversions(pid):
            time.sleep(0.05)
        expect(conversions(pid), f"no conversion ran before we {leave}")
        expect(js(s, "document.querySelector('.dt-preview-note') !== null"), "no preview note while converting")
        if leave == "leave the editor":
            leave_editor(s)
        else:
            s.refresh()
        left = time.time()
        while time.time() < left + 1 and (conversions(pid) or os.listdir(w["previews"])):
            time.sleep(0.05)
        expect(not conversions(pid), f"the conversion still runs a second after we {leave}")
        expect(os.listdir(w["previews"]) == [], f"the previews folder holds {os.listdir(w['previews'])} after we {leave}")
        if leave == "reload the page":
            wait_loaded(s)
            wait_js(s, "document.querySelector('.dt-drop')", "the home screen after the reload", 30)


def main():
    if not os.path.exists(APP):
        print(f"[ownership] FAIL {APP} is missing (build first)")
        return 1
    os.makedirs(ARTIFACTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quillet-ownership-")
    env, home = fresh_env(work)
    install_test_model(home)
    install_test_model(home, "ggml-tiny.bin")
    videos = os.path.join(home, "Videos")
    clip = make_clip(videos, "talk.mp4", 4)
    long_clip = make_clip(videos, "long talk.mp4", 90, "640x360")
    out = os.path.join(home, "Exports")
    os.makedirs(out)
    w = {
        "home": home, "out": out, "clip": clip, "long_clip": long_clip,
        "models": os.path.join(home, ".local/share", "com.quillet.desktop", "models"),
        "talk": write_project(os.path.join(home, "talk.qlproj"), clip, "Words the model heard here".split()),
        "long": write_project(os.path.join(home, "long.qlproj"), long_clip, "A long talk to export slowly".split()),
        "queue": [make_clip(os.path.join(home, "Queue"), f"q{i}.mp4", 2) for i in range(2)],
        "avi": make_avi(videos, "long talk.avi", 240),
        "previews": os.path.join(home, ".cache", "com.quillet.desktop", "previews"),
    }
    try:
        s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-ownership.log"))
        try:
            wait_loaded(s)
            wait_js(s, "document.querySelector('.dt-home-foot')", "the home screen with its models", 30)
            batch_model_is_the_queues(s, w)
            saves_to_its_file(s, w)
            leave_during_export(s, w)
            deleted_model(s, w)
            preview_conversion_ends(s, w)
            quit_during_batch(s, w)
            quit_during_export(s, w)
        finally:
            s.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
