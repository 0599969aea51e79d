"""The editor in the real window, along the user's whole road: open a clip by a drop, watch
it transcribe, correct a line, seek, export subtitles and captioned videos by both paths,
cancel an export, save the project, close it and reopen it from the recent list.

Run inside a private session bus and X server (scripts/test.d/editor.sh does that).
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
    APP, ARTIFACTS, PREFIX, ROOT, By, Keys, Session, WebDriverError, activate_menu, answer, app_pid, call, check, expect,
    finish,
    fresh_env, install_test_model, make_clip, screenshot, wait_loaded,
)
from axe import audit, audited  # noqa: E402

PREFIX[0] = "editor"
MAKE_MODEL = os.path.join(ROOT, "build", "bin", "quillet_make_test_model")
ENTER, CONTROL, NULL = Keys.ENTER, Keys.CONTROL, Keys.NULL
CORRECTED = "Quillet makes captions. Second line here."
ACCENT = (0xFF, 0xE1, 0x4D)


def make_speech_clip(folder, name="talk one.mp4", seconds=6):
    """A portrait clip whose sound rises and falls like syllables, with pauses between phrases."""
    os.makedirs(folder, exist_ok=True)
    clip = os.path.join(folder, name)
    voice = ("0.6*sin(2*PI*(140+30*sin(2*PI*0.7*t))*t)*(0.5+0.5*sin(2*PI*4*t))*gt(mod(t\\,2.5)\\,0.4)"
             "+0.2*sin(2*PI*(420+60*sin(2*PI*1.3*t))*t)*(0.5+0.5*sin(2*PI*4*t))*gt(mod(t\\,2.5)\\,0.4)")
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc2=size=360x640:rate=30:duration={seconds}",
         "-f", "lavfi", "-i", f"aevalsrc={voice}:s=44100:d={seconds}",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip],
        check=True, timeout=60,
    )
    return clip


def speech_home(work):
    """A per-user folder with the tests' model, the speech clip under Videos and an empty
    Exports folder: the environment, the folder, the clip's path and the exports folder."""
    env, home = fresh_env(work)
    install_test_model(home)
    clip = make_speech_clip(os.path.join(home, "Videos"))
    out = os.path.join(home, "Exports")
    os.makedirs(out)
    return env, home, clip, out


def find(s, css, many=False):
    return s.find_elements(By.CSS_SELECTOR, css) if many else s.find_element(By.CSS_SELECTOR, css)


def by_text(s, tag, text):
    return s.find_element(By.XPATH, f"//{tag}[normalize-space()={json.dumps(text)}]")


def click(s, el):
    el.click()


def type_into(s, el, text):
    el.send_keys(text)


def js(s, expr, *args):
    return s.execute_script(f"return ({expr});", *args)


def wait_js(s, expr, what, timeout=30):
    s.wait_for(f"return !!({expr});", timeout=timeout, what=what)


def body_text(s):
    return js(s, "document.body.innerText")


def wait_text(s, text, timeout=30):
    wait_js(s, f"document.body.innerText.includes({json.dumps(text)})", f"the text {text!r}", timeout)


def settle(s):
    s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
    time.sleep(0.5)


def shot(s, name):
    settle(s)
    screenshot(os.path.join(ARTIFACTS, f"editor-{name}.png"))


def tab(s, name):
    click(s, by_text(s, "button", name))
    wait_js(s, f"[...document.querySelectorAll('.ws-tab.active')].some(t => t.textContent === {json.dumps(name)})", f"the {name} tab")


# Records every text that the transcription views show, from before the drop on.
OBSERVE = """
window.__seen = [];
const note = (t) => { if (t && window.__seen[window.__seen.length - 1] !== t) window.__seen.push(t); };
const look = () => {
  document.querySelectorAll('.tx-loading-label, .ws-status .progress-row > span:first-child, .tx-stream, .ws-placeholder')
    .forEach((e) => note(e.className.split(' ')[0] + '|' + e.textContent));
};
new MutationObserver(look).observe(document.body, {subtree: true, childList: true, characterData: true});
"""


def ffprobe(path):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type,width,height", "-of", "json", path],
        capture_output=True, text=True, check=True, timeout=30,
    )
    return json.loads(out.stdout)


def accent_pixels(path, at, width, height):
    """The columns of the pixels of the frame at `at` seconds, above the progress bar, that are
    the accent colour (every other column)."""
    raw = subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-ss", str(at), "-i", path, "-frames:v", "1",
         "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        capture_output=True, check=True, timeout=30,
    ).stdout
    expect(len(raw) == width * height * 3, f"frame of {len(raw)} bytes")
    columns = []
    for y in range(0, height - 24):
        row = y * width * 3
        for x in range(0, width, 2):
            r, g, b = raw[row + 3 * x: row + 3 * x + 3]
            if abs(r - ACCENT[0]) < 40 and abs(g - ACCENT[1]) < 40 and abs(b - ACCENT[2]) < 60:
                columns.append(x)
    return columns


def correct_first_line(s, text):
    click(s, find(s, ".tx-row .tx-text"))
    ta = find(s, ".tx-ta")
    # Select everything and type over it; a WebDriver clear would leave the field and commit.
    type_into(s, ta, CONTROL + "a" + NULL)
    type_into(s, ta, text)
    type_into(s, ta, ENTER)
    wait_js(s, "!document.querySelector('.tx-ta')", "the line editor to close")


STATE = {}


@check("a dropped clip opens in the editor and shows each stage of its transcription")
def open_and_transcribe(s, clip):
    s.execute_script(OBSERVE)
    got = call(s, "shell:event.emit", {"event": "drag://drop", "payload": {"paths": [clip], "position": {"x": 10, "y": 10}}})
    expect(got == [True, None], f"drop: {got}")
    wait_js(s, "document.querySelector('.workspace')", "the editor")
    shot(s, "1-opened")
    expect(js(s, "document.querySelector('.dt-editor-title').textContent") == "talk one", "title")
    expect(js(s, "document.querySelector('.dt-editor-meta').textContent") == "360×640 · 0:06", "meta line")
    wait_js(s, "document.querySelector('.tx-row') || document.querySelector('.ws-placeholder')", "the transcript", timeout=120)
    shot(s, "2-transcribed")
    seen = js(s, "window.__seen")
    for text in ["tx-loading-label|Preparing your video…", "tx-loading-label|Loading the captions engine…"]:
        expect(text in seen, f"{text!r} not among {seen}")
    expect(js(s, "document.querySelector('.tx-row') !== null"), f"no words came: {body_text(s)[-400:]}")
    STATE["partials"] = [t for t in seen if t.startswith("tx-stream|") and "Listening" not in t]
    STATE["lines"] = js(s, "[...document.querySelectorAll('.tx-row .tx-text')].map(e => e.textContent)")
    expect(len(STATE["lines"]) >= 1, "no lines")


@check("the partial text streams in while the clip is transcribed")
def partial_stream(s):
    seen = js(s, "window.__seen")
    expect(any(t.startswith("ws-status|Adding captions") or t.startswith("tx-loading-label|Adding captions") for t in seen)
           or STATE["partials"], f"no transcribing stage among {seen}")
    expect(STATE["partials"], f"the run ended before a partial text was drawn: {seen}")
    words = STATE["lines"][0].split()
    expect(any(words[0] in t for t in STATE["partials"]), f"partials {STATE['partials']} against {STATE['lines']}")


@check("the preview plays the clip through the local-file protocol")
def preview_ready(s):
    wait_js(s, "document.querySelector('.preview-frame video')", "the player's video", timeout=60)
    src = js(s, "document.querySelector('.preview-frame video').currentSrc")
    expect(src.startswith("http://127.0.0.1:"), f"video source {src}")


@check("a corrected line changes the transcript and the preview's captions")
def edit_line(s):
    correct_first_line(s, CORRECTED)
    lines = js(s, "[...document.querySelectorAll('.tx-row .tx-text')].map(e => e.textContent)")
    # The random model hears one long word; the correction is two sentences, so two lines.
    expect(lines[:2] == ["Quillet makes captions.", "Second line here."], f"lines {lines}")
    count = js(s, "document.querySelector('.tx-count').textContent")
    expect(count == f"{len(lines)} lines" and len(lines) == len(STATE["lines"]) + 1, f"count {count} for {lines}")
    # Back to the start: the first phrase is on screen, upper-cased by the default style.
    click(s, find(s, ".tx-row .tx-time"))
    wait_js(s, "document.querySelector('.preview-frame').innerText.includes('QUILLET')", "the corrected words in the preview", 15)
    # Play a moment past the phrase's entrance, for the picture.
    click(s, find(s, ".qp-stage"))
    time.sleep(0.8)
    click(s, find(s, ".qp-stage"))
    shot(s, "3-edited")


@check("a line's time button seeks the preview there")
def seek(s):
    times = find(s, ".tx-row .tx-time", many=True)
    expect(len(times) >= 2, f"the transcript has {len(times)} line(s)")
    click(s, times[-1])
    want = js(s, "document.querySelectorAll('.tx-row .tx-time')[arguments[0]].textContent", len(times) - 1)
    wait_js(s, f"document.querySelector('.tx-row.active .tx-time') && document.querySelector('.tx-row.active .tx-time').textContent === {json.dumps(want)}",
            "the sought line to turn active", 10)


@check("SRT and VTT exports write the corrected phrases")
def subtitles(s, out):
    tab(s, "Export")
    srt, vtt = os.path.join(out, "talk.srt"), os.path.join(out, "talk.vtt")
    answer(s, srt)
    click(s, by_text(s, "button", ".SRT"))
    wait_text(s, "Saved talk.srt")
    answer(s, vtt)
    click(s, by_text(s, "button", ".VTT"))
    wait_text(s, "Saved talk.vtt")
    srt_text, vtt_text = open(srt).read(), open(vtt).read()
    expect(srt_text.startswith("1\n00:00:0") and " --> " in srt_text and "Quillet makes captions." in srt_text and "Second line here." in srt_text, f"srt {srt_text[:200]!r}")
    # The middle of the first word, when the captions show it in the accent colour.
    first = srt_text.split("\n")[1].split(" --> ")
    start, end = (sum(float(x) * f for x, f in zip(t.replace(",", ".").split(":"), (3600, 60, 1))) for t in first)
    STATE["lit_at"] = round(start + (end - start) / 6, 3)
    expect(vtt_text.startswith("WEBVTT\n\n") and "Quillet makes captions." in vtt_text, f"vtt {vtt_text[:200]!r}")
    shot(s, "4-subtitles")


def export_video(s, path, mode):
    click(s, by_text(s, "button", mode))
    answer(s, path)
    click(s, by_text(s, "button", "Export .MP4"))
    wait_js(s, "document.querySelector('.progress') || document.querySelector('.warn')", "the export to start", 15)


def check_video(path):
    info = ffprobe(path)
    kinds = [st["codec_type"] for st in info["streams"]]
    video = next(st for st in info["streams"] if st["codec_type"] == "video")
    duration = float(info["format"]["duration"])
    expect("audio" in kinds, f"streams {kinds}")
    expect((video["width"], video["height"]) == (360, 640), f"size {video}")
    expect(5.5 < duration < 7, f"duration {duration}")
    lit = len(accent_pixels(path, STATE["lit_at"], 360, 640))
    expect(lit > 30, f"only {lit} accent pixels in the caption frame")


@check("an exact export from the real web view makes a captioned MP4")
def exact_export(s, out):
    path = os.path.join(out, "exact.mp4")
    export_video(s, path, "Exact")
    shot(s, "5-exact-running")
    # The pointer rests on Export .MP4, whose hover fade starts once the export ends.
    audit(s, "editor", "the editor during an export, light", settle=True)
    wait_text(s, "Exported exact.mp4", timeout=180)
    check_video(path)


@check("a fast export makes a captioned MP4")
def fast_export(s, out):
    path = os.path.join(out, "fast.mp4")
    export_video(s, path, "Fast")
    wait_text(s, "Exported fast.mp4", timeout=120)
    shot(s, "6-fast-done")
    check_video(path)


@check("cancelling an exact export says so and leaves no file")
def cancel_export(s, out):
    path = os.path.join(out, "cancelled.mp4")
    export_video(s, path, "Exact")
    wait_js(s, "document.querySelector('.dt-cancel')", "the Cancel link")
    click(s, find(s, ".progress .dt-cancel"))
    wait_text(s, "Export cancelled.", timeout=30)
    wait_js(s, "document.activeElement.textContent === 'Export .MP4'", "the focus back on Export .MP4", 5)
    expect(js(s, "document.querySelector('.export-status[role=status]').textContent") == "Export cancelled.",
           "the cancellation is not in the status region")
    shot(s, "7-cancelled")
    time.sleep(0.5)
    expect(not os.path.exists(path), "the cancelled export left its file")
    expect(js(s, "document.querySelector('.warn')") is None, "an error is shown")


@check("a saved project reopens from the recent list with its words and no new transcription")
def save_and_reopen(s, out):
    project = os.path.join(out, "talk.qlproj")
    answer(s, project)
    click(s, by_text(s, "button", "Save"))
    wait_text(s, "Saved talk.qlproj")
    saved = json.load(open(project))
    expect(saved["words"][0]["text"] == "Quillet", f"saved words {saved['words'][:3]}")
    click(s, find(s, ".dt-back"))
    wait_js(s, "!document.querySelector('.workspace')", "the home screen")
    shot(s, "8-home")
    s.execute_script("window.__seen = [];")
    click(s, s.find_element(By.XPATH, "//button[contains(., 'talk.qlproj') or contains(., 'talk')][contains(@class, 'dt-recent')]"))
    wait_js(s, "document.querySelector('.tx-row')", "the reopened transcript", 30)
    lines = js(s, "[...document.querySelectorAll('.tx-row .tx-text')].map(e => e.textContent)")
    expect(lines[:2] == ["Quillet makes captions.", "Second line here."], f"reopened lines {lines}")
    time.sleep(1)
    seen = js(s, "window.__seen")
    expect(not any("Preparing your video" in t for t in seen), f"a transcription ran again: {seen}")
    shot(s, "9-reopened")


def question_text(s):
    return js(s, "document.querySelector('[role=alertdialog]') && document.querySelector('[role=alertdialog]').innerText")


def activate(action):
    """Activates one of the application's actions over its session bus, as the menu does."""
    subprocess.run(
        ["gdbus", "call", "--session", "--dest", "com.quillet.desktop", "--object-path", "/com/quillet/desktop",
         "--method", "org.gtk.Actions.Activate", action, "[]", "{}"],
        check=True, capture_output=True, timeout=10,
    )


@check("leaving with an unsaved edit asks first; Cancel stays and Save writes the project it was opened from")
def leave_asks(s, home):
    project = os.path.join(home, "long.qlproj")
    correct_first_line(s, "Unsaved words here.")
    click(s, find(s, ".dt-back"))
    wait_js(s, "document.querySelector('[role=alertdialog]')", "the question")
    name = js(s, "document.querySelector('.dt-editor-title').textContent")
    expect(question_text(s).startswith(f"Save changes to “{name}” before closing?"), f"question {question_text(s)!r}")
    shot(s, "13-leave-question")
    audit(s, "editor", "the question over the editor, light")
    expect(js(s, "document.activeElement.textContent === 'Save' && !!document.activeElement.closest('[role=alertdialog]')"),
           "the question's Save does not have the focus")
    expect(js(s, "!!document.querySelector('.workspace').closest('[inert]')"), "the editor behind the question is not inert")
    click(s, by_text(s, "button", "Cancel"))
    wait_js(s, "!document.querySelector('[role=alertdialog]')", "the question to close")
    expect(js(s, "document.querySelector('.workspace') !== null"), "Cancel left the editor")
    wait_js(s, "document.activeElement.classList.contains('dt-back') && !document.querySelector('[inert]')",
            "the focus back on Videos, with nothing left inert", 5)
    # An answer no dialog should take: Save writes the opened file without asking.
    decoy = os.path.join(home, "decoy.qlproj")
    answer(s, decoy)
    click(s, find(s, ".dt-back"))
    wait_js(s, "document.querySelector('[role=alertdialog]')", "the question again")
    click(s, s.find_element(By.XPATH, "//*[@role='alertdialog']//button[normalize-space()='Save']"))
    wait_js(s, "!document.querySelector('.workspace')", "the home screen after saving", 15)
    saved = json.load(open(project))
    expect("Unsaved words here." in " ".join(w["text"] for w in saved["words"]), "the saved project lacks the edit")
    expect(saved["createdAt"] == LONG_STAMP != saved["updatedAt"], f"stamps {saved['createdAt']}, {saved['updatedAt']}")
    expect(call(s, "shell:dialog.save", {}) == [True, decoy] and not os.path.exists(decoy), "Save asked for a file")


@check("quitting with an unsaved edit asks; Cancel keeps the window, Discard quits")
def quit_asks(s, pid):
    click(s, s.find_element(By.XPATH, "//button[contains(@class, 'dt-recent')][contains(., 'long.qlproj')]"))
    wait_js(s, "document.querySelector('.tx-row')", "the reopened transcript", 30)
    correct_first_line(s, "Words that will go.")
    activate("quit")
    wait_js(s, "document.querySelector('[role=alertdialog]')", "the question on quitting")
    click(s, by_text(s, "button", "Cancel"))
    time.sleep(1)
    expect(os.path.exists(f"/proc/{pid}") and js(s, "document.querySelector('.workspace') !== null"), "Cancel quit")
    # The window's own close request takes the same road.
    activate("close-window")
    wait_js(s, "document.querySelector('[role=alertdialog]')", "the question on closing the window")
    try:
        click(s, by_text(s, "button", "Discard"))
    except WebDriverError:
        pass  # the window may be gone before the click's answer arrives; the process tells
    deadline = time.time() + 15
    while time.time() < deadline and os.path.exists(f"/proc/{pid}") and open(f"/proc/{pid}/stat").read().split()[2] != "Z":
        time.sleep(0.2)
    expect(not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().split()[2] == "Z", "the application is still running")


# Whether the preview's video time moves while it plays, sampled over a second and a half.
TIME_MOVES = """
const done = arguments[0];
const v = document.querySelector('.preview-frame video');
const t0 = v ? v.currentTime : -1;
setTimeout(() => done([t0, v ? v.currentTime : -1, v ? v.paused : null, v ? v.readyState : null]), 1500);
"""


@check("the preview plays whenever Play is pressed at once after opening from the recent list, ten times")
def play_at_once(s):
    for attempt in range(10):
        click(s, find(s, ".dt-back"))
        wait_js(s, "!document.querySelector('.workspace')", "the home screen")
        click(s, s.find_element(By.XPATH, "//button[contains(@class, 'dt-recent')][contains(., 'talk.qlproj')]"))
        # As soon as the player shows, before its video has loaded.
        wait_js(s, "document.querySelector('.qp-button[aria-label=Play]')", "the preview's Play button", 30)
        ready = js(s, "document.querySelector('.preview-frame video').readyState")
        js(s, "document.querySelector('.qp-button[aria-label=Play]').click(), true")
        moved = None
        deadline = time.time() + 20
        while time.time() < deadline:
            t0, t1, paused, state = s.execute_async(TIME_MOVES, timeout=10)
            if t1 - t0 > 0.5:
                moved = (t0, t1)
                break
            if paused:
                break
        expect(moved, f"try {attempt + 1} (readyState {ready} at the press): the time stood at {t1} (paused {paused}, readyState {state})")
        js(s, "document.querySelector('.qp-button[aria-label=Pause]') && document.querySelector('.qp-button[aria-label=Pause]').click(), true")
    shot(s, "11-played-at-once")


@check("a project of Arabic words exports both ways, the spoken first word lit at the right of its line")
def arabic_project(s, home, out):
    clip = os.path.join(home, "Videos", "arabic talk.mp4")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "color=c=0x707070:s=360x640:r=30:d=3", "-f", "lavfi", "-i", "sine=frequency=330:duration=3",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip],
                   check=True, timeout=120)
    project = os.path.join(home, "arabic.qlproj")
    words = [{"text": t, "start": 0.3 + 0.8 * i, "end": 0.9 + 0.8 * i} for i, t in enumerate(["مرحبا", "بكم", "جميعا"])]
    stamp = "2026-01-01T00:00:00.000Z"
    with open(project, "w") as f:
        json.dump({"version": 1, "videoPath": clip, "words": words, "style": None, "modelId": "base",
                   "language": None, "createdAt": stamp, "updatedAt": stamp}, f)
    click(s, find(s, ".dt-back"))
    wait_js(s, "!document.querySelector('.workspace')", "the home screen")
    answer(s, project)
    call(s, "shell:event.emit", {"event": "menu://open-project", "payload": None})
    wait_js(s, "[...document.querySelectorAll('.tx-row .tx-text')].some(e => e.textContent.startsWith('مرحبا'))",
            "the Arabic transcript", 30)
    tab(s, "Export")
    for mode in ("Exact", "Fast"):
        path = os.path.join(out, f"arabic-{mode.lower()}.mp4")
        export_video(s, path, mode)
        wait_text(s, f"Exported {os.path.basename(path)}", timeout=180)
        # At 0.7 s only the first word has begun: it stands rightmost.
        lit = accent_pixels(path, 0.7, 360, 640)
        expect(len(lit) > 30, f"{mode}: only {len(lit)} accent pixels")
        expect(sum(lit) / len(lit) > 0.55 * 360, f"{mode}: the lit word centred at x {sum(lit) / len(lit):.0f} of 360")
    shot(s, "10-arabic-project")


def scratch_mount(folder, options):
    os.makedirs(folder, exist_ok=True)
    run = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder], capture_output=True, text=True)
    return run.returncode == 0


@check("an export into a full disk or a read-only folder says so and leaves no file")
def export_failures(s, work):
    full, readonly = os.path.join(work, "full"), os.path.join(work, "readonly")
    if not scratch_mount(full, "size=4k"):
        return "mounting a small tmpfs needs root here"
    try:
        # Fill its one page, so the first block of the file finds no room.
        with open(os.path.join(full, "filler"), "wb") as f:
            try:
                f.write(b"x" * 4096)
            except OSError:
                pass
        expect(scratch_mount(readonly, "ro,size=64k"), "the read-only tmpfs could not be mounted")
        tab(s, "Export")
        cases = [
            (os.path.join(full, "talk.srt"), ".SRT", "The subtitle file needs more space than the disk has left."),
            (os.path.join(readonly, "talk.srt"), ".SRT", "The subtitle file could not be written to that folder."),
            (os.path.join(readonly, "talk.mp4"), "Export .MP4", "The export could not be written to that folder."),
        ]
        click(s, by_text(s, "button", "Fast"))
        for target, button, text in cases:
            answer(s, target)
            click(s, by_text(s, "button", button))
            wait_text(s, text, timeout=60)
            wait_js(s, "!document.querySelector('.progress')", "the export to end", 60)
            left = sorted(f for f in os.listdir(os.path.dirname(target)) if f != "filler")
            expect(left == [], f"{button} into {target} left {left}")
        shot(s, "12-export-failed")
    finally:
        for folder in (full, readonly):
            subprocess.run(["umount", folder], capture_output=True)


@check("File ▸ Open Project… on a damaged project says so in the editor, which stays open")
def open_damaged_project(s, home):
    broken = os.path.join(home, "broken.qlproj")
    with open(broken, "w") as f:
        f.write('{"version": 1, "videoPath": ')
    title = js(s, "document.querySelector('.dt-editor-title').textContent")
    answer(s, broken)
    activate_menu("open-project")
    wait_text(s, "This project file could not be read: it is damaged, or it is not a Quillet project.")
    note = find(s, ".ws-notice")
    expect(note.get_attribute("role") == "alert", "the failure is not an alert")
    expect(js(s, "document.querySelector('.dt-editor-title').textContent") == title, "the editor did not stay")
    # The reader's own words sit behind a details line the keyboard reaches.
    summary = find(s, ".ws-notice summary")
    expect(summary.text == "Details", f"details line {summary.text!r}")
    summary.send_keys(Keys.ENTER)
    wait_js(s, "document.querySelector('.ws-notice details').open", "the details to open")
    expect("line 1 column" in find(s, ".ws-notice details p").text, f"details {find(s, '.ws-notice details p').text!r}")
    shot(s, "14-damaged-project")
    click(s, by_text(s, "button", "Dismiss"))
    wait_js(s, "!document.querySelector('.ws-notice')", "the note to go")


def damaged_model_home(work):
    """A per-user folder with a sound Tiny model, a Base model file cut short and a clip."""
    env, home = fresh_env(os.path.join(work, "damaged"))
    install_test_model(home, "ggml-tiny.bin")
    models = os.path.join(home, ".local/share", "com.quillet.desktop", "models")
    with open(os.path.join(models, "ggml-tiny.bin"), "rb") as f:
        whole = f.read()
    with open(os.path.join(models, "ggml-base.bin"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    return env, home, make_clip(os.path.join(home, "Videos"))


@check("a transcription with a damaged model file fails in the transcript, whose way on removes the model")
def damaged_model(work):
    env, home, clip = damaged_model_home(work)
    s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-editor-damaged.log"))
    try:
        wait_loaded(s)
        wait_text(s, "Using Base")
        got = call(s, "shell:event.emit", {"event": "drag://drop", "payload": {"paths": [clip], "position": {"x": 10, "y": 10}}})
        expect(got == [True, None], f"drop: {got}")
        wait_text(s, "The speech model could not be loaded: its file is damaged.", timeout=60)
        expect("Your captions will appear here in a moment" not in body_text(s), "the placeholder still shows")
        expect(len(find(s, ".ws-failure button", many=True)) == 2, "the failure lacks its two ways on")
        shot(s, "15-damaged-model")
        audit(s, "editor", "a failed transcription, light")
        click(s, by_text(s, "button", "Try again"))
        wait_text(s, "The speech model could not be loaded: its file is damaged.", timeout=60)
        click(s, by_text(s, "button", "Open the model list"))
        wait_js(s, "[...document.querySelectorAll('h1')].some(h => h.textContent === 'Settings')", "Settings")
        damaged = "This model file is damaged. Remove it and download it again."
        wait_text(s, damaged)
        models = os.path.join(home, ".local/share", "com.quillet.desktop", "models")
        expect(models in body_text(s), "the models folder is not named")
        remove = s.find_element(By.CSS_SELECTOR, "button[aria-label='Remove Base model']")
        expect(remove.is_enabled(), "the damaged model cannot be removed while selected")
        shot(s, "16-damaged-in-list")
        click(s, remove)
        wait_js(s, "document.querySelector(\"button[aria-label='Download Base model']\")", "Base to offer Download")
        expect(damaged not in body_text(s), "the model is still marked damaged")
        expect(not os.path.exists(os.path.join(models, "ggml-base.bin")), "the damaged file is still there")
        # The selection follows the rule for a model that is not downloaded.
        wait_js(s, "[...document.querySelectorAll('.mm-row.selected .mm-label')].some(l => l.textContent.startsWith('Tiny'))",
                "Tiny in use")
    finally:
        s.quit()


LONG_WORDS = 3000
LONG_STAMP = "2026-01-01T00:00:00.000Z"


def write_long_project(path, clip, seconds):
    """Sentences of twelve words spread over the clip: one transcript line each."""
    step = seconds / LONG_WORDS
    words = [{"text": f"word{i}" + ("." if i % 12 == 11 else ""), "start": round(i * step, 3),
              "end": round(i * step + step * 0.8, 3)} for i in range(LONG_WORDS)]
    with open(path, "w") as f:
        json.dump({"version": 1, "videoPath": clip, "words": words, "style": None, "modelId": "base",
                   "language": None, "createdAt": LONG_STAMP, "updatedAt": LONG_STAMP}, f)


ROW_TEXTS = "[...document.querySelectorAll('.tx-row .tx-text')].map(e => e.textContent)"


@check("a long project shows its transcript, finds a line by search and edits a line far down")
def long_project(s, home):
    clip = make_clip(os.path.join(home, "Videos"), "long talk.mp4", 120, "180x320")
    project = os.path.join(home, "long.qlproj")
    write_long_project(project, clip, 120)
    click(s, find(s, ".dt-back"))
    wait_js(s, "!document.querySelector('.workspace')", "the home screen")
    answer(s, project)
    call(s, "shell:event.emit", {"event": "menu://open-project", "payload": None})
    lines = LONG_WORDS // 12
    wait_js(s, f"document.querySelector('.tx-count') && document.querySelector('.tx-count').textContent === '{lines} lines'",
            "the long transcript", 60)
    drawn = js(s, ROW_TEXTS)
    expect(drawn and drawn[0].startswith("word0 "), f"first rows {drawn[:2]}")
    expect(len(drawn) < lines // 2, f"{len(drawn)} of {lines} rows are in the page")

    search = find(s, ".tx-search input")
    type_into(s, search, "WORD2900")
    wait_js(s, f"{ROW_TEXTS}.length === 1", "the one line that matches")
    expect(js(s, ROW_TEXTS)[0].startswith("word2892 "), f"search shows {js(s, ROW_TEXTS)}")
    click(s, find(s, ".tx-search-clear"))
    wait_js(s, f"{ROW_TEXTS}.length > 1", "every line again")

    # Scroll the panel to its end, as the user would, and correct the last line there.
    s.execute_script("const p = document.querySelector('.ws-tabcontent'); p.scrollTop = p.scrollHeight;")
    wait_js(s, f"{ROW_TEXTS}.some(t => t.endsWith('word2999.'))", "the last line after scrolling")
    last = s.execute_script("return [...document.querySelectorAll('.tx-row .tx-text')].find(e => e.textContent.endsWith('word2999.'));")
    click(s, last)
    ta = find(s, ".tx-ta")
    type_into(s, ta, CONTROL + "a" + NULL)
    type_into(s, ta, "The very last line, corrected.")
    type_into(s, ta, ENTER)
    wait_js(s, f"{ROW_TEXTS}.includes('The very last line, corrected.')", "the corrected last line")
    expect(js(s, "document.querySelector('.tx-count').textContent") == f"{lines} lines", "the count after the edit")
    shot(s, "10-long-project")


def main():
    for tool in (APP, MAKE_MODEL):
        if not os.path.exists(tool):
            print(f"[editor] FAIL {tool} is missing (build first)")
            return 1
    os.makedirs(ARTIFACTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quillet-editor-")
    env, home, clip, out = speech_home(work)
    try:
        s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-editor.log"))
        try:
            wait_loaded(s)
            open_and_transcribe(s, clip)
            if s.execute_script("return !!document.querySelector('.tx-row')"):
                partial_stream(s)
                preview_ready(s)
                edit_line(s)
                seek(s)
                audited(s, "editor", "the editor's Transcript tab, light")
                tab(s, "Style")
                audited(s, "editor", "the editor's Style tab, light")
                tab(s, "Export")
                audited(s, "editor", "the editor's Export tab, light")
                subtitles(s, out)
                exact_export(s, out)
                fast_export(s, out)
                cancel_export(s, out)
                export_failures(s, work)
                save_and_reopen(s, out)
                play_at_once(s)
                arabic_project(s, home, out)
                long_project(s, home)
                open_damaged_project(s, home)
                leave_asks(s, home)
                pid = app_pid(s)
                quit_asks(s, pid)
        finally:
            s.quit()
        damaged_model(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
