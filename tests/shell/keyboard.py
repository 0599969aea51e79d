"""The main road with the keyboard alone, in the real window in the dark appearance: open a
video from the drop zone, play and pause, correct a transcript line, change a style setting,
export SRT and MP4, answer the question on going home (Tab round it, Escape, Discard), open
and close settings, then a white clip (its picture's edges) and the question over the batch
screen (one Escape). After every step the focus must be on a visible element with a name, and
where a step moves it, on the element of the right role and name. axe audits the editor's
tabs, the running export and the question; AT-SPI reads a wrapped line's name.

Run inside a private session bus and X server (scripts/test.d/keyboard.sh does that).
"""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import (  # noqa: E402
    APP, ARTIFACTS, PREFIX, Keys, Session, activate_menu, call, check, children_of, expect, finish, fresh_env, screenshot,
    wait_loaded,
)
from axe import audit  # noqa: E402
import atspi  # noqa: E402
from editor import answer, make_speech_clip, speech_home  # noqa: E402
from home import ModelHost  # noqa: E402
from player import contrast  # noqa: E402

PREFIX[0] = "keyboard"

# What has the focus: its tag, classes, accessible name as far as the page tells it, and
# whether it is drawn (some size, nothing above it hidden or transparent).
FOCUSED = """
const e = document.activeElement;
if (!e || e === document.body) return null;
const r = e.getBoundingClientRect();
let visible = r.width >= 2 && r.height >= 2;
for (let n = e; n && visible; n = n.parentElement) {
  const cs = getComputedStyle(n);
  if (cs.visibility === 'hidden' || cs.display === 'none' || Number(cs.opacity) < 0.1) visible = false;
}
const by = e.getAttribute('aria-labelledby');
const name = (e.getAttribute('aria-label') || (by && document.getElementById(by)?.textContent)
  || (e.labels && e.labels[0] && e.labels[0].textContent) || e.textContent || e.title || '').trim();
const implicit = {BUTTON: 'button', TEXTAREA: 'textbox', H1: 'heading', H2: 'heading', SELECT: 'combobox', SUMMARY: 'button',
                  INPUT: e.type === 'range' ? 'slider' : 'textbox'};
const role = e.getAttribute('role') || implicit[e.tagName] || null;
return {tag: e.tagName.toLowerCase(), cls: String(e.className), role, name, visible};
"""


def focused(s, after):
    f = s.execute_script(FOCUSED)
    expect(f and f["visible"] and f["name"], f"after {after} the focus is on {f}")
    return f


def press(s, *keys):
    s.switch_to.active_element.send_keys(*keys)


def painted(s):
    s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
    time.sleep(0.3)


def tab_to(s, condition, what, limit=60):
    """Presses Tab until `condition` holds for the focused element `e`; past the page's last
    control Tab comes round to its first."""
    test = f"const e = document.activeElement; return !!(e && ({condition}));"
    for _ in range(limit):
        if s.execute_script(test):
            return focused(s, f"reaching {what}")
        press(s, Keys.TAB)
        if s.execute_script("return document.activeElement !== document.body"):
            focused(s, f"a Tab on the way to {what}")
    raise AssertionError(f"{limit} Tabs did not reach {what}: {s.execute_script(FOCUSED)}")


def wait_focus(s, condition, what, timeout=10):
    s.wait_for(f"const e = document.activeElement; return !!(e && ({condition}));", timeout=timeout, what=what)
    return focused(s, what)


def expect_focus(s, role, name, after, timeout=10):
    """The focus is (or comes within `timeout`) on the element of this role and name."""
    deadline = time.time() + timeout
    while True:
        f = s.execute_script(FOCUSED)
        if (f and f["role"] == role and f["name"] == name) or time.time() > deadline:
            break
        time.sleep(0.1)
    expect(f and f["role"] == role and f["name"] == name and f["visible"],
           f"after {after} the focus is on {f}, not the {role} {name!r}")
    return f


def shot(s, name):
    painted(s)
    screenshot(os.path.join(ARTIFACTS, f"keyboard-{name}.png"))


def app_pids(s):
    return children_of(s.service.process.pid)


PAUSED = "document.querySelector('.qp-controls').classList.contains('paused')"


# Keeps every text the page's live region takes, from now until the page is loaded again.
LISTEN = """
if (!window.__heard) {
  window.__heard = [];
  const r = document.querySelector('.dt-announcer');
  new MutationObserver(() => { const t = r.textContent.trim(); if (t) window.__heard.push(t); })
    .observe(r, {childList: true, characterData: true, subtree: true});
}
"""


def heard(s):
    return s.execute_script("return (window.__heard || []).join(' | ')")


def expect_heard(s, texts, what, timeout=10):
    deadline = time.time() + timeout
    while True:
        got = heard(s)
        missing = [t for t in texts if t not in got]
        if not missing or time.time() > deadline:
            break
        time.sleep(0.2)
    expect(not missing, f"{what}: the live region never said {missing}; it said {got!r}")


def live_region_in_tree(s):
    """The live region as AT-SPI gives it: polite, and one of its kind."""
    polite = [n for n in atspi.tree(app_pids(s)) if "polite" in (n["attributes"].get("live"), n["attributes"].get("container-live"))
              and n["attributes"].get("xml-roles") == "status"]
    return polite


@check("Enter on the drop zone opens the chosen video; the focus lands on its title; each stage and the end are heard")
def open_video(s, clip):
    wait_focus(s, "e.classList.contains('dt-drop')", "the drop zone to take the focus")
    s.execute_script(LISTEN)
    answer(s, clip)
    press(s, Keys.ENTER)
    f = wait_focus(s, "e.classList.contains('dt-editor-title')", "the editor's title to take the focus", timeout=30)
    expect(f["tag"] == "h1" and f["name"] == "talk one", f"title {f}")
    s.wait_for("return !!document.querySelector('.tx-row') && !!document.querySelector('.qp-player')", timeout=240,
               what="the transcript and the player")
    expect_heard(s, ["Preparing your video…", "Adding captions…", "Transcription finished: "], "the transcription")
    bars = s.execute_script("return [...document.querySelectorAll('[role=progressbar]')].map((b) => b.getAttribute('aria-label'))")
    expect(len(bars) == len(set(bars)), f"progress bars share a name: {bars}")
    shot(s, "1-opened")
    audit(s, "keyboard", "the editor's Transcript tab, dark")


# Long enough to wrap in the transcript's column, with letters beyond ASCII on either side of a space.
TYPED = "Typed with keys only, close light weekly rhythm sound naïve Ångström."


@check("a transcript line is reached by Tab, opened by Space or Enter, and keeps the focus after Escape and the commit")
def edit_line(s):
    line = tab_to(s, "e.classList.contains('tx-text')", "the first transcript line")
    expect(line["role"] == "button", f"the line is a {line}")
    press(s, " ")
    expect_focus(s, "textbox", "Edit line", "Space on the line")
    press(s, Keys.ESCAPE)
    expect_focus(s, "button", line["name"], "Escape in the line editor")
    press(s, Keys.ENTER)
    expect_focus(s, "textbox", "Edit line", "Enter on the line")
    press(s, Keys.CONTROL + "a" + Keys.NULL)
    press(s, TYPED)
    press(s, Keys.ENTER)
    expect_focus(s, "button", TYPED, "the commit")
    shot(s, "2-edited")


@check("a wrapped transcript line keeps every space in the name AT-SPI gives it")
def wrapped_line_names(s):
    tops = s.execute_script(
        "const t = [...document.querySelectorAll('.tx-text')].find((e) => e.getAttribute('aria-label') === arguments[0]);"
        "return t ? new Set([...t.querySelectorAll('.tx-word')].map((w) => Math.round(w.getBoundingClientRect().top))).size : 0;",
        TYPED)
    expect(tops >= 2, f"the typed line is drawn on {tops} row(s), so nothing wraps")
    # The line's own time: it becomes the active line with its first word lit.
    s.execute_script("[...document.querySelectorAll('.tx-row')].find((r) => r.querySelector('.tx-text')"
                     "?.getAttribute('aria-label') === arguments[0]).querySelector('.tx-time').click()", TYPED)
    s.wait_for("return !!document.querySelector('.tx-row.active .tx-word.on')", timeout=10, what="the typed line to light")
    lit = s.execute_script("return document.querySelector('.tx-row.active .tx-word.on').textContent")
    nodes = atspi.tree(app_pids(s))
    lines = [n for n in nodes if n["name"].startswith("Typed with")]
    expect([n["name"] for n in lines] == [TYPED], f"AT-SPI names the line {[n['name'] for n in lines]}")
    # Current, and the lit word its description, so that it is heard when the line is reached.
    expect(lines[0]["description"] == lit and any("current" in k for k in lines[0]["attributes"]),
           f"the active line to AT-SPI: {lines[0]}, lit word {lit!r}")
    lists = [n for n in nodes if n["role"] == "list" and n["name"] == "Transcript lines"]
    expect(len(lists) == 1, "the transcript is not a list to AT-SPI")


@check("Space plays and pauses; the controls show while paused and take the keyboard; the scrubber moves a second a key")
def play_pause(s):
    wait_focus(s, "e.classList.contains('dt-editor-title')", "the title to keep the focus")
    expect(s.execute_script(f"return {PAUSED}"), "the player is not paused")
    press(s, " ")
    s.wait_for(f"return !{PAUSED}", timeout=5, what="playing")
    press(s, " ")
    s.wait_for(f"return {PAUSED}", timeout=5, what="paused")
    # They fade in over 0.15 s.
    s.wait_for("return getComputedStyle(document.querySelector('.qp-controls')).opacity === '1'", timeout=3,
               what="the paused player's controls to show")
    tab_to(s, "e.getAttribute('aria-label') === 'Play'", "Play")
    press(s, Keys.ENTER)
    s.wait_for(f"return !{PAUSED}", timeout=5, what="playing from Play")
    press(s, Keys.ENTER)
    s.wait_for(f"return {PAUSED}", timeout=5, what="paused from Pause")
    tab_to(s, "e.classList.contains('qp-scrubber')", "the scrubber")
    press(s, Keys.HOME)
    press(s, Keys.ARROW_RIGHT)
    value = s.execute_script("return document.activeElement.value")
    expect(value == "30", f"one arrow moved the scrubber to frame {value}")
    shot(s, "3-paused")


@check("the tabs are one stop with arrows between them; a swatch is chosen with Enter")
def style(s):
    tab_to(s, "e.getAttribute('role') === 'tab'", "the tab list")
    press(s, Keys.ARROW_RIGHT)
    f = wait_focus(s, "e.getAttribute('role') === 'tab' && e.getAttribute('aria-selected') === 'true'", "the Style tab")
    expect(f["name"] == "Style", f"the arrow chose {f}")
    painted(s)
    audit(s, "keyboard", "the editor's Style tab, dark")
    tab_to(s, "e.getAttribute('aria-label') === 'accent #ff3d81'", "the pink swatch")
    press(s, Keys.ENTER)
    s.wait_for("return document.querySelector('.swatch.active')?.getAttribute('aria-label') === 'accent #ff3d81'",
               timeout=5, what="the pink swatch to be chosen")
    pressed = s.execute_script("return [...document.querySelectorAll('.swatch[aria-pressed=true]')].map((b) => b.getAttribute('aria-label'))")
    expect(pressed == ["accent #ff3d81"], f"the swatches pressed: {pressed}")
    shot(s, "4-style")


@check("from the Export tab, .SRT writes the subtitles and Export .MP4 runs with the keyboard alone")
def export(s, out):
    tab_to(s, "e.getAttribute('role') === 'tab'", "the tab list")
    press(s, Keys.ARROW_RIGHT)
    wait_focus(s, "e.getAttribute('role') === 'tab' && e.textContent === 'Export'", "the Export tab")
    painted(s)
    audit(s, "keyboard", "the editor's Export tab, dark")
    srt = os.path.join(out, "keys.srt")
    tab_to(s, "e.textContent === '.SRT'", ".SRT")
    answer(s, srt)
    press(s, Keys.ENTER)
    s.wait_for("return document.body.innerText.includes('Saved keys.srt')", timeout=15, what="the saved SRT")
    expect("Typed with keys" in open(srt).read(), "the SRT lacks the corrected line")
    focused(s, "the SRT export")
    mp4 = os.path.join(out, "keys.mp4")
    tab_to(s, "e.textContent === 'Export .MP4'", "Export .MP4")
    answer(s, mp4)
    press(s, Keys.ENTER)
    s.wait_for("return !!document.querySelector('.progress .progress-fill')", timeout=15, what="the export to run")
    # The disabled button hands the focus to what stops the export, and takes it back at the end.
    expect_focus(s, "button", "Cancel export", "Export .MP4 started the export")
    bar = s.execute_script("const b = document.querySelector('[role=progressbar]');"
                           "return b && [b.getAttribute('aria-label'), b.getAttribute('aria-valuemin'), b.getAttribute('aria-valuemax')]")
    expect(bar == ["Export progress", "0", "100"], f"the export's progress bar {bar}")
    shot(s, "5-exporting")
    audit(s, "keyboard", "the editor during an export, dark")
    s.wait_for("return document.body.innerText.includes('Exported keys.mp4')", timeout=180, what="the export to end")
    expect_focus(s, "button", "Export .MP4", "the video export")
    status = s.execute_script("return document.querySelector('[role=status].export-status')?.textContent")
    expect(status == "Exported keys.mp4", f"the status region reads {status!r}")


@check("Back goes home with the focus on the drop zone; settings from the menu and Escape bring it back")
def home_and_settings(s):
    tab_to(s, "e.classList.contains('dt-back')", "the Videos button")
    videos = focused(s, "reaching Videos")["name"]
    press(s, Keys.ENTER)
    # The corrected words were never saved: the editor asks, with the focus on its default
    # answer; Tab goes round its three buttons and nothing behind it.
    s.wait_for("return !!document.querySelector('.dt-question')", timeout=10, what="the question")
    expect_focus(s, "button", "Save", "the question opened")
    shot(s, "6-question")
    audit(s, "keyboard", "the question over the editor, dark")
    for keys, name in [(Keys.TAB, "Cancel"), (Keys.TAB, "Discard"), (Keys.TAB, "Save"), (Keys.TAB, "Cancel"),
                       (Keys.SHIFT + Keys.TAB + Keys.NULL, "Save")]:
        press(s, keys)
        expect_focus(s, "button", name, "a Tab in the question")
    press(s, Keys.ESCAPE)
    s.wait_for("return !document.querySelector('.dt-question')", timeout=5, what="Escape to close the question")
    expect_focus(s, "button", videos, "Escape in the question")
    press(s, Keys.ENTER)
    s.wait_for("return !!document.querySelector('.dt-question')", timeout=10, what="the question again")
    expect_focus(s, "button", "Save", "the question opened again")
    press(s, Keys.SHIFT + Keys.TAB + Keys.NULL)
    expect_focus(s, "button", "Discard", "Shift+Tab in the question")
    press(s, Keys.ENTER)
    wait_focus(s, "e.classList.contains('dt-drop')", "the drop zone after going home")
    activate_menu("settings")
    f = wait_focus(s, "e.tagName === 'H1'", "the settings heading")
    expect(f["name"] == "Settings", f"the focus is on {f}")
    press(s, Keys.ESCAPE)
    wait_focus(s, "e.classList.contains('dt-drop')", "the drop zone after settings")
    shot(s, "7-home")


def white_clip(folder):
    clip = os.path.join(folder, "white frame.mp4")
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=white:s=360x640:r=30:d=3",
         "-f", "lavfi", "-i", "sine=frequency=330:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip],
        check=True, timeout=60,
    )
    return clip


def screen_pixels(s):
    """The last screenshot's pixel at page x and screen y, and the page's top on the screen."""
    path = os.path.join(ARTIFACTS, "keyboard-8-white-frame.png")
    raw = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True, timeout=30).stdout
    rect = s.get_window_rect()
    top = rect["y"] + rect["height"] - s.execute_script("return innerHeight")
    return (lambda x, y: tuple(raw[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3])), top


def white_frame_dark_pixels(s):
    shot(s, "8-white-frame")
    at, top = screen_pixels(s)
    f = s.execute_script("const b = document.querySelector('.ws-frame').getBoundingClientRect();"
                         "return {x: b.left, y: b.top, w: b.width, h: b.height}")
    # The first whole pixels inside the 1 px border, clear of the rounded corners; the
    # bottom is under the paused player's controls.
    x0, x1 = math.ceil(f["x"] + 1), math.floor(f["x"] + f["w"] - 1) - 1
    y0, y1 = math.ceil(f["y"] + 1 + top), math.floor(f["y"] + f["h"] / 2 + top)
    edges = ([(x, y0) for x in range(x0 + 16, x1 - 16)] + [(x0, y) for y in range(y0 + 16, y1)]
             + [(x1, y) for y in range(y0 + 16, y1)])
    return [(x, y, at(x, y)) for x, y in edges if min(at(x, y)) < 235]


@check("over a white frame the preview shows no line of black between its border and the picture")
def no_black_line(s, clip):
    answer(s, clip)
    press(s, Keys.ENTER)
    wait_focus(s, "e.classList.contains('dt-editor-title') && e.textContent === 'white frame'", "the white clip's editor",
               timeout=30)
    s.wait_for("const v = document.querySelector('.qp-player video'); return !!v && v.readyState >= 2", timeout=120,
               what="the white clip's preview")
    # Without the vignette, which darkens the picture towards its edges.
    s.execute_script("[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === 'Style').click()")
    s.wait_for("return [...document.querySelectorAll('label')].some((l) => l.textContent === 'Vignette')", timeout=10,
               what="the style tab")
    s.execute_script("[...document.querySelectorAll('label')].find((l) => l.textContent === 'Vignette').querySelector('input').click()")
    s.wait_for("return !document.querySelector('.caption-vignette')", timeout=10, what="the vignette to go")
    s.execute_script("document.activeElement.blur()")
    # A line of black stays; the web view may show a frame or two before the picture is back
    # after the style's change, so the window is looked at again before it counts.
    for _ in range(3):
        painted(s)
        dark = white_frame_dark_pixels(s)
        if not dark:
            break
    expect(not dark, f"{len(dark)} dark pixels inside the frame's border, such as {dark[:4]}")
    # The seek track still to play, against the controls' backing beside it, over the white picture.
    raw, top = screen_pixels(s)
    t = s.execute_script("const r = document.querySelector('.qp-scrubber').getBoundingClientRect();"
                         "return {x: Math.round(r.right - 10), y: Math.round(r.top + r.height / 2)}")
    track, backing = raw(t["x"], t["y"] + top), raw(t["x"], t["y"] + top - 6)
    ratio = contrast(track, backing)
    print(f"[keyboard] the seek track still to play {track} over its backing {backing}: {ratio:.2f}:1", flush=True)
    expect(ratio >= 3, f"the seek track's unfilled part {track} is {ratio:.2f}:1 against {backing}")


def drop(paths):
    subprocess.run(
        ["gdbus", "call", "--session", "--dest", "com.quillet.desktop", "--object-path", "/com/quillet/desktop",
         "--method", "org.gtk.Actions.Activate", "automation-drop", "[<[" + ", ".join(f"'{c}'" for c in paths) + "]>]", "{}"],
        check=True, capture_output=True, timeout=10,
    )


@check("over the batch screen one Escape answers the question alone, and the focus goes back where it was")
def question_over_batch(s, clips):
    # The white clip's editor holds a changed style once its words are in.
    s.execute_script("[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === 'Transcript').click()")
    s.wait_for("return !!document.querySelector('.tx-row') || document.body.innerText.includes('No speech was detected')",
               timeout=240, what="the white clip's transcription")
    drop(clips)
    expect_focus(s, "heading", "Batch", "two videos dropped")
    activate_menu("close-video")
    s.wait_for("return !!document.querySelector('.dt-question')", timeout=10, what="the question over the batch screen")
    expect_focus(s, "button", "Save", "the question opened over the batch screen")
    press(s, Keys.ESCAPE)
    s.wait_for("return !document.querySelector('.dt-question')", timeout=5, what="Escape to close the question")
    expect_focus(s, "heading", "Batch", "Escape in the question over the batch screen")
    shot(s, "9-batch-after-question")


def rows_state(s):
    return s.execute_script("return [...document.querySelectorAll('.dt-job')].map((li) => [li.querySelector('.dt-job-name').textContent, li.className])")


@check("on the batch screen Cancel, ×, Stop at the run's end and Clear finished hand the focus on; each row's change is heard")
def batch_focus(s, white, long_talk):
    s.execute_script(LISTEN)
    tab_to(s, "e.getAttribute('aria-label') === 'Cancel white frame.mp4'", "a waiting row's Cancel")
    press(s, Keys.ENTER)
    expect_focus(s, "button", "Remove white frame.mp4", "Cancel on a waiting row")
    press(s, Keys.ENTER)
    expect_focus(s, "button", "Remove talk one.mp4", "× on a row")
    press(s, Keys.ENTER)
    # The list gone, the screen's heading.
    expect_focus(s, "heading", "Batch", "× on the last row")
    drop([long_talk, white])
    tab_to(s, "e.textContent === 'Start (2)'", "Start")
    press(s, Keys.ENTER)
    expect_focus(s, "button", "Stop", "Start")
    s.wait_for("return !!document.querySelector('.dt-job.status-transcribing, .dt-job.status-reading')", timeout=30,
               what="the first job to run")
    shot(s, "10-batch-running")
    audit(s, "keyboard", "the batch screen during a run, dark")
    tab_to(s, "e.getAttribute('aria-label') === 'Cancel long talk.mp4'", "the running row's Cancel")
    press(s, Keys.ENTER)
    s.wait_for("return !!document.querySelector('.dt-job.status-cancelled')", timeout=240, what="the running job to end cancelled")
    expect_focus(s, "button", "Remove long talk.mp4", "Cancel on the running row")
    tab_to(s, "e.textContent === 'Stop'", "Stop")
    s.wait_for("return ![...document.querySelectorAll('.dt-batch-actions button')].some((b) => b.textContent === 'Stop')",
               timeout=300, what="the run to end")
    expect_focus(s, "button", "Clear finished", "the run's end under Stop")
    shot(s, "11-batch-finished")
    press(s, Keys.ENTER)
    expect_focus(s, "button", "Add videos…", "Clear finished")
    expect_heard(s, ["Batch started.", "long talk.mp4: Reading…", "long talk.mp4: Cancelled.", "white frame.mp4: Reading…",
                     "Batch finished: "], "the batch run")
    outcome = [t for t in heard(s).split(" | ") if "white frame.mp4: " in t and "Reading" not in t and "Transcribing" not in t]
    expect(outcome, f"the white clip's end was not heard: {heard(s)!r}")
    expect(live_region_in_tree(s), "AT-SPI shows no polite status region")


class ModelHostFor:
    """home.py's slow model host on a port of its own."""

    def __init__(self):
        import http.server
        import threading
        ModelHost.slow.set()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ModelHost)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_port}/models"


def download_then_cancel(s, where):
    tab_to(s, "['Download Tiny model', 'Resume Tiny model'].includes(e.getAttribute('aria-label'))", f"Tiny's Download {where}")
    press(s, Keys.ENTER)
    expect_focus(s, "button", "Cancel Tiny model download", f"Download {where}")
    shot(s, f"12-downloading-{where.replace(' ', '-')}")
    audit(s, "keyboard", f"a model downloading {where}, light")
    press(s, Keys.ENTER)
    expect_focus(s, "button", "Resume Tiny model", f"Cancel {where}", timeout=15)


@check("in the first-run list and in Settings, Download hands the focus to its Cancel and Cancel to Resume")
def model_lists(env, host):
    s = Session(APP, env=dict(env, QUILLET_MODEL_BASE_URL=host.url),
                log_path=os.path.join(ARTIFACTS, "webdriver-keyboard-models.log"))
    try:
        wait_loaded(s)
        wait_focus(s, "e.textContent === 'One quick setup step'", "the first-run heading")
        download_then_cancel(s, "on first run")
        activate_menu("settings")
        expect_focus(s, "heading", "Settings", "the settings menu item")
        download_then_cancel(s, "in settings")
    finally:
        s.quit()


class UpdateServer:
    """A release manifest and a package that is no release (its signature is made up), sent
    slowly while `slow` is set: enough for a download to be watched, cancelled or refused."""

    def __init__(self, work):
        import base64
        import http.server
        import threading
        key = os.path.join(work, "release")
        subprocess.run(["minisign", "-G", "-W", "-p", key + ".pub", "-s", key + ".key"], check=True,
                       stdout=subprocess.DEVNULL)
        self.pubkey = base64.b64encode(open(key + ".pub", "rb").read()).decode()
        self.slow = threading.Event()
        self.slow.set()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                if self.path.endswith("/latest.json"):
                    body = json.dumps({"version": "99.0.0", "notes": "Faster captions.", "pub_date": "2026-12-01T10:00:00Z",
                                       "platforms": {"linux-x86_64": {"signature": "bm8gc2lnbmF0dXJl",
                                                                       "url": outer.base + "/quillet-99.0.0-linux-x86_64.tar.gz"}}}).encode()
                else:
                    body = bytes(4 << 20)
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    for i in range(0, len(body), 65536):
                        self.wfile.write(body[i:i + 65536])
                        if outer.slow.is_set() and len(body) > 65536:
                            time.sleep(0.2)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def env(self):
        return {"QUILLET_UPDATER_ENDPOINT": self.base + "/latest.json", "QUILLET_UPDATER_PUBKEY": self.pubkey}


# Controls of the scrolled main area that the update card lies over, where the area shows them.
COVERED = """
const card = document.querySelector('.dt-update').getBoundingClientRect();
const main = document.querySelector('.dt-main').getBoundingClientRect();
return [...document.querySelectorAll('.dt-main button, .dt-main [role=button], .dt-main a[href]')].filter((e) => {
  const r = e.getBoundingClientRect();
  const top = Math.max(r.top, main.top), bottom = Math.min(r.bottom, main.bottom);
  return r.width > 0 && bottom > top && r.right > card.left && r.left < card.right && bottom > card.top && top < card.bottom;
}).map((e) => e.getAttribute('aria-label') || e.textContent);
"""

UPDATE_WORK = [os.path.dirname(os.path.dirname(APP)), "." + os.path.basename(os.path.dirname(APP)) + ".update-"]


@check("the update card covers no control at 1040 x 700 with four recents; its buttons and Clear recents hand the focus on")
def home_and_update(env, home, updates, theme):
    themed = dict(env, **updates.env())
    if theme == "light":
        themed.pop("GTK_THEME", None)
    s = Session(APP, env=themed, log_path=os.path.join(ARTIFACTS, f"webdriver-keyboard-update-{theme}.log"))
    try:
        wait_loaded(s)
        expect(call(s, "clear_recents", {})[0], "clear_recents")
        for i in range(4):
            video = os.path.join(home, f"recent video {i + 1}.mp4")
            open(video, "wb").close()
            got = call(s, "push_recent", {"path": video, "isProject": False, "now": f"2026-01-0{i + 1}T10:00:00Z"})
            expect(got[0], f"push_recent: {got}")
        s.get("app://localhost/index.html")
        wait_loaded(s)
        wait_focus(s, "e.classList.contains('dt-drop')", "the drop zone to take the focus")
        ring = s.execute_script("return document.querySelector('.dt-drop').matches(':focus-visible')")
        expect(not ring, f"{theme}: the drop zone shows its focus ring at start-up")
        s.set_window_rect(width=600, height=400)
        time.sleep(0.5)
        activate_menu("check-updates")
        s.wait_for("return document.querySelector('.dt-update')?.innerText.includes('Version 99.0.0 is available')",
                   timeout=30, what="the update card")
        painted(s)
        for end in ("top", "bottom"):
            s.execute_script(f"const m = document.querySelector('.dt-main'); m.scrollTop = {'0' if end == 'top' else 'm.scrollHeight'}")
            painted(s)
            under = s.execute_script(COVERED)
            expect(not under, f"{theme}: scrolled to the {end}, the card covers {under}")
        shot(s, f"13-card-smallest-{theme}")
        tab_to(s, "e.textContent === 'Update now'", "Update now")
        press(s, Keys.ENTER)
        expect_focus(s, "button", "Cancel update download", "Update now")
        shot(s, f"14-card-downloading-{theme}")
        audit(s, "keyboard", f"the update card downloading, {theme}")
        press(s, Keys.ENTER)
        s.wait_for("return document.querySelector('.dt-update')?.innerText.includes('Version 99.0.0 is available')",
                   timeout=15, what="the card to offer the update again")
        expect_focus(s, "button", "Later", "Cancel on the update card")
        time.sleep(1)
        left = [n for n in os.listdir(UPDATE_WORK[0]) if n.startswith(UPDATE_WORK[1])]
        expect(not left, f"a cancelled update left {left}")
        updates.slow.clear()
        try:
            press(s, Keys.TAB)
            expect_focus(s, "button", "Update now", "a Tab on the card")
            press(s, Keys.ENTER)
            s.wait_for("return document.querySelector('.dt-update')?.innerText.includes('Update failed')", timeout=30,
                       what="the refused update")
            expect_focus(s, "button", "Dismiss", "the refused download")
            shot(s, f"15-card-failed-{theme}")
            audit(s, "keyboard", f"the update card failed, {theme}")
            press(s, Keys.ENTER)
            wait_focus(s, "e.classList.contains('dt-drop')", "the drop zone after Dismiss")
        finally:
            updates.slow.set()
        tab_to(s, "e.textContent === 'Clear' && !!e.closest('.dt-recents-head')", "Clear recents")
        press(s, Keys.ENTER)
        wait_focus(s, "e.classList.contains('dt-drop')", "the drop zone after Clear recents")
        ring = s.execute_script("return document.querySelector('.dt-drop').matches(':focus-visible')")
        expect(ring, f"{theme}: reached by the keyboard, the drop zone shows no focus ring")
        shot(s, f"16-home-cleared-{theme}")
    finally:
        s.quit()


def main():
    if not os.path.exists(APP):
        print(f"[keyboard] FAIL {APP} is missing (build first)")
        return 1
    os.makedirs(ARTIFACTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quillet-keyboard-")
    env, home, clip, out = speech_home(work)
    env["GTK_THEME"] = "Adwaita:dark"
    try:
        expect(atspi.warm_up(), "the accessibility bus did not start")
        s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-keyboard.log"))
        try:
            wait_loaded(s)
            open_video(s, clip)
            play_pause(s)
            edit_line(s)
            wrapped_line_names(s)
            style(s)
            export(s, out)
            home_and_settings(s)
            white = white_clip(work)
            no_black_line(s, white)
            question_over_batch(s, [white, clip])
            batch_focus(s, white, make_speech_clip(work, "long talk.mp4", 30))
        finally:
            s.quit()
        updates = UpdateServer(work)
        for theme in ("dark", "light"):
            home_and_update(env, home, updates, theme)
        fresh, _ = fresh_env(os.path.join(work, "first-run"))
        model_lists(fresh, ModelHostFor())
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
