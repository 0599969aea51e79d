"""The main road with the keyboard alone, in the real window in the dark appearance: open a
video from the drop zone, play and pause, correct a transcript line, change a style setting,
export SRT and MP4, answer the question on going home (Tab round it, Escape, Discard), open
and close settings, then a white clip (its picture's edges) and the question over the batch
screen (one Escape). After every step the focus must be on a visible element with a name, and
where a step moves it, on the element of the right role and name. axe audits the editor's
tabs, the running export and the question; AT-SPI reads a wrapped line's name.

Run inside a private session bus and X server (scripts/test.d/keyboard.sh does that).
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import (  # noqa: E402
    APP, ARTIFACTS, PREFIX, Keys, Session, activate_menu, check, children_of, expect, finish, screenshot, wait_loaded,
)
from axe import audit  # noqa: E402
import atspi  # noqa: E402
from editor import answer, speech_home  # noqa: E402
from player import painted  # noqa: E402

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


@check("Enter on the drop zone opens the chosen video; the focus lands on its title")
def open_video(s, clip):
    wait_focus(s, "e.classList.contains('dt-drop')", "the drop zone to take the focus")
    answer(s, clip)
    press(s, Keys.ENTER)
    f = wait_focus(s, "e.classList.contains('dt-editor-title')", "the editor's title to take the focus", timeout=30)
    expect(f["tag"] == "h1" and f["name"] == "talk one", f"title {f}")
    s.wait_for("return !!document.querySelector('.tx-row') && !!document.querySelector('.qp-player')", timeout=240,
               what="the transcript and the player")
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


def white_frame_dark_pixels(s):
    shot(s, "8-white-frame")
    path = os.path.join(ARTIFACTS, "keyboard-8-white-frame.png")
    raw = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True, timeout=30).stdout
    rect = s.get_window_rect()
    top = rect["y"] + rect["height"] - s.execute_script("return innerHeight")
    f = s.execute_script("const b = document.querySelector('.ws-frame').getBoundingClientRect();"
                         "return {x: b.left, y: b.top, w: b.width, h: b.height}")
    at = lambda x, y: tuple(raw[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3])  # noqa: E731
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


@check("over the batch screen one Escape answers the question alone, and the focus goes back where it was")
def question_over_batch(s, clips):
    # The white clip's editor holds a changed style once its words are in.
    s.execute_script("[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === 'Transcript').click()")
    s.wait_for("return !!document.querySelector('.tx-row') || document.body.innerText.includes('No speech was detected')",
               timeout=240, what="the white clip's transcription")
    subprocess.run(
        ["gdbus", "call", "--session", "--dest", "com.quillet.desktop", "--object-path", "/com/quillet/desktop",
         "--method", "org.gtk.Actions.Activate", "automation-drop", "[<[" + ", ".join(f"'{c}'" for c in clips) + "]>]", "{}"],
        check=True, capture_output=True, timeout=10,
    )
    expect_focus(s, "heading", "Batch", "two videos dropped")
    activate_menu("close-video")
    s.wait_for("return !!document.querySelector('.dt-question')", timeout=10, what="the question over the batch screen")
    expect_focus(s, "button", "Save", "the question opened over the batch screen")
    press(s, Keys.ESCAPE)
    s.wait_for("return !document.querySelector('.dt-question')", timeout=5, what="Escape to close the question")
    expect_focus(s, "heading", "Batch", "Escape in the question over the batch screen")
    shot(s, "9-batch-after-question")


def main():
    if not os.path.exists(APP):
        print(f"[keyboard] FAIL {APP} is missing (build first)")
        return 1
    os.makedirs(ARTIFACTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quillet-keyboard-")
    env, _, clip, out = speech_home(work)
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
        finally:
            s.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
