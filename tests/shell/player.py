"""The caption preview player and the style tab in the real application window.

The components are built into a bundle of their own (ui/src/testing/window_checks.tsx) and
injected through the automation session, since the application's own views may not host
them. Run through scripts/test.d/player.sh (Xvfb, private session bus).
"""

import json
import math
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import (  # noqa: E402
    APP, ARTIFACTS, PREFIX, ROOT, By, Keys, Session, check, expect, finish, fresh_env, screenshot, wait_loaded,
)
from axe import audit  # noqa: E402

PREFIX[0] = "player"
CHECKS = os.path.join(ROOT, "build", "window-checks")
ENTER = Keys.ENTER

WORDS = [
    {"text": "never", "start": 0.2, "end": 0.6},
    {"text": "give", "start": 0.6, "end": 1.0},
    {"text": "up.", "start": 1.0, "end": 1.4},
    {"text": "keep", "start": 1.5, "end": 1.9},
    {"text": "going", "start": 1.9, "end": 2.4},
    {"text": "now", "start": 2.4, "end": 3.0},
]
DURATION = 4.0
FRAMES = round((DURATION * 1000 + 250) / 1000 * 30)


def build_checks():
    subprocess.run(["npx", "vite", "build", "--config", "src/testing/window_checks.vite.ts"], cwd=os.path.join(ROOT, "ui"),
                   check=True, timeout=300, stdout=subprocess.DEVNULL)
    code = open(os.path.join(CHECKS, "checks.js")).read()
    css = open(os.path.join(CHECKS, "checks.css")).read()
    return code, css


def inject(s, checks):
    code, css = checks
    s.execute_script(code + "\nwindow.QuilletChecks = QuilletChecks;"
              "\nconst style = document.createElement('style'); style.textContent = arguments[0]; document.head.append(style);", css)


def make_portrait_clip(folder):
    clip = os.path.join(folder, "portrait clip.mp4")
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size=360x640:rate=30:duration={DURATION}",
         "-f", "lavfi", "-i", f"sine=frequency=330:duration={DURATION}", "-c:v", "libx264", "-preset", "ultrafast",
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip],
        check=True, timeout=60,
    )
    return clip


def painted(s):
    """Waits until the web view has drawn the page as it is now (it may draw only a few times a
    second in an unfocused window under Xvfb)."""
    s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))", timeout=20)
    time.sleep(0.3)


def click(s, xpath):
    s.find_element(By.XPATH, xpath).click()


def type_into(s, xpath, text):
    s.find_element(By.XPATH, xpath).send_keys(text)


MOUNT = """
const [path, words, duration, change, done] = arguments;
QuilletChecks.mount_player(path, words, duration, {width: 1080, height: 1920}, change).then((h) => {
  window.__player = h;
  window.__updates = [];
  h.addEventListener("frameupdate", (e) => window.__updates.push([performance.now(), e.detail.frame]));
  const v = document.querySelector("video");
  const t0 = performance.now();
  const wait = () => v.readyState >= 2 ? done(true) : performance.now() - t0 > 60000 ? done("the video never loaded: " + (v.error && v.error.code)) : setTimeout(wait, 50);
  wait();
});
"""


@check("the player plays a real video at about 30 frame updates a second, the video as its clock")
def plays(s):
    # The player's own Play button: a person's press, which lets the video play with sound.
    s.execute_script("window.__updates = []")
    click(s, "//button[@aria-label='Play']")
    out = s.execute_async(
        """
const done = arguments[0];
const h = window.__player, v = document.querySelector("video");
setTimeout(() => {
  const u = window.__updates;
  const span = (u[u.length - 1][0] - u[0][0]) / 1000;
  done({count: u.length, span, rate: (u.length - 1) / span, frames: u.map((x) => x[1]), playing: h.isPlaying(),
        paused: v.paused, time: v.currentTime, frame: h.getCurrentFrame(), muted: v.muted});
}, 2500);
""",
        timeout=30,
    )
    frames = out["frames"]
    skipped = sum(b - a - 1 for a, b in zip(frames, frames[1:]) if b > a)
    print(f"[player] {out['count']} frame updates in {out['span']:.2f} s: {out['rate']:.1f} a second, {skipped} frames skipped",
          flush=True)
    expect(out["playing"] and not out["paused"], f"not playing: {out}")
    expect(not out["muted"], "the preview plays muted")
    # A busy machine can stall the decoder (the clock's master) now and then: about 30.
    expect(20 <= out["rate"] <= 33, f"frame updates at {out['rate']:.1f} a second")
    expect(all(b > a for a, b in zip(frames, frames[1:])), f"frames out of order: {frames}")
    expect(abs(out["frame"] - int(out["time"] * 30)) <= 2, f"frame {out['frame']} against the video at {out['time']}")


@check("seeking to a frame moves the video and the captions with it")
def seeks(s):
    out = s.execute_async(
        """
const done = arguments[0];
const h = window.__player, v = document.querySelector("video");
h.pause();
v.addEventListener("seeked", () => requestAnimationFrame(() => requestAnimationFrame(() => done({
  frame: h.getCurrentFrame(), time: v.currentTime, paused: v.paused,
  words: [...document.querySelectorAll(".caption-word")].map((w) => [w.textContent, getComputedStyle(w).color])}))), {once: true});
h.seekTo(50);
""",
        timeout=20,
    )
    expect(out["frame"] == 50 and out["paused"], f"after the seek: {out}")
    expect(abs(out["time"] - 50.5 / 30) < 0.02, f"video at {out['time']}")
    # 1.667 s: "keep" spoken and active, "going" not yet.
    expect(out["words"] == [["KEEP", "rgb(255, 225, 77)"], ["GOING", "rgb(255, 255, 255)"], ["NOW", "rgb(255, 255, 255)"]], f"words {out['words']}")
    painted(s)
    screenshot(os.path.join(ARTIFACTS, "player-window.png"))


@check("playback loops from the end back to the start and plays on")
def loops(s):
    out = s.execute_async(
        """
const [last, done] = arguments;
const h = window.__player, v = document.querySelector("video");
h.seekTo(last - 12);
window.__updates = [];
h.play();
setTimeout(() => done({frames: window.__updates.map((x) => x[1]), playing: h.isPlaying(), time: v.currentTime, paused: v.paused}), 1500);
""",
        FRAMES - 1,
        timeout=20,
    )
    frames = out["frames"]
    wraps = [i for i in range(1, len(frames)) if frames[i] < frames[i - 1]]
    expect(len(wraps) == 1 and frames[wraps[0] - 1] >= FRAMES - 8 and frames[wraps[0]] <= 4, f"frames {frames}")
    expect(out["playing"] and not out["paused"] and out["time"] < 1.2, f"after the loop: {out}")
    s.execute_script("window.__player.pause()")


@check("a preset saved in the style panel is in style-presets.json after a restart")
def preset_survives_restart(s, env, home, checks):
    s.execute_script("window.__presets = QuilletChecks.mount_style_tab()")
    s.wait_for("return window.__presets.loaded", what="the presets to load")
    click(s, "//button[@aria-label='accent #ff3d81']")
    click(s, "//button[text()='Save current style as a preset']")
    type_into(s, "//input[@placeholder='Preset name']", "  Night " + ENTER)
    s.wait_for("return !document.querySelector(\"input[placeholder='Preset name']\")", what="the save form to close")
    painted(s)
    screenshot(os.path.join(ARTIFACTS, "player-style-tab.png"))
    path = os.path.join(home, ".local/share/com.quillet.desktop/style-presets.json")
    s.quit()
    saved = json.load(open(path))["presets"]
    expect([p["name"] for p in saved] == ["Night"], f"file holds {saved}")
    expect(saved[0]["style"]["accentColor"] == "#ff3d81" and len(saved[0]["style"]) == 17, f"style {saved[0]['style']}")
    again = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-player-restart.log"))
    try:
        wait_loaded(again)
        inject(again, checks)
        again.execute_script("window.__presets = QuilletChecks.mount_style_tab()")
        again.wait_for("return window.__presets.loaded", what="the presets to load again")
        chips = again.execute_script("return [...document.querySelectorAll('.ps-apply')].map((b) => b.textContent)")
        expect(chips == ["Classic", "Neon", "Bold Pink", "Clean", "Night"], f"chips after the restart {chips}")
        expect(json.load(open(path))["presets"] == saved, "the file changed on reading")
    finally:
        again.quit()


BUILTINS = ["Classic", "Neon", "Bold Pink", "Clean"]


def style_tab_chips(s):
    s.execute_script("window.__presets = QuilletChecks.mount_style_tab()")
    s.wait_for("return window.__presets.loaded", what="the presets to load")
    return s.execute_script("return [...document.querySelectorAll('.ps-apply')].map((b) => b.textContent)")


def notes(s):
    return s.execute_script("return [...document.querySelectorAll('[role=status].set-aside p')].map((p) => p.textContent)")


@check("own files: a presets file with a byte-order mark loads; cut short, it and the recent list are kept aside, "
       "said once where they show, and a preset saved then survives a restart")
def unreadable_own_files(checks):
    work = tempfile.mkdtemp(prefix="quillet-own-files-")
    env, home = fresh_env(work)
    data = os.path.join(home, ".local/share/com.quillet.desktop")
    config = os.path.join(home, ".config/com.quillet.desktop")
    os.makedirs(data)
    os.makedirs(config)
    presets = os.path.join(data, "style-presets.json")
    text = json.dumps({"presets": [{"name": "Dawn", "style": {"accentColor": "#4ade80"}}]}, indent=2)
    with open(presets, "wb") as f:
        f.write(b"\xef\xbb\xbf" + text.encode())

    def started(name):
        s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, f"webdriver-player-{name}.log"))
        wait_loaded(s)
        inject(s, checks)
        return s

    def lists_quietly(name, want):
        s = started(name)
        try:
            chips = style_tab_chips(s)
            expect(chips == BUILTINS + want, f"{name}: chips {chips}")
            expect(notes(s) == [], f"{name}: notes {notes(s)}")
        finally:
            s.quit()

    lists_quietly("own-bom", ["Dawn"])

    # Cut short, as a full disk leaves a file.
    cut, cut_recents = text[:40], '[{"path": "/v/clip.mp4", "na'
    with open(presets, "w") as f:
        f.write(cut)
    with open(os.path.join(config, "recents.json"), "w") as f:
        f.write(cut_recents)
    s = started("own-cut")
    try:
        s.wait_for("return document.querySelectorAll('.dt-home .set-aside').length > 0", what="the home screen's note")
        kept = [n for n in os.listdir(config) if n.startswith("recents.json.unreadable-")]
        expect(len(kept) == 1 and open(os.path.join(config, kept[0])).read() == cut_recents, f"recents kept as {kept}")
        said = notes(s)
        want = ("Your list of recent files could not be read, so a new list was started. The old file was kept as "
                + os.path.join(config, kept[0]))
        expect(said == [want], f"the home screen says {said}")
        s.find_element(By.XPATH, "//div[contains(@class,'dt-home')]//button[text()='Dismiss']").click()
        s.wait_for("return !document.querySelector('.dt-home .set-aside')", what="the home note to go")
        kept = [n for n in os.listdir(data) if n.startswith("style-presets.json.unreadable-")]
        expect(len(kept) == 1 and open(os.path.join(data, kept[0])).read() == cut, f"presets kept as {kept}")
        expect(style_tab_chips(s) == BUILTINS, "the built-ins only")
        want = ("Your saved presets could not be read, so a new presets file was started. The old file was kept as "
                + os.path.join(data, kept[0]))
        expect(notes(s) == [want], f"the presets panel says {notes(s)}")
        painted(s)
        screenshot(os.path.join(ARTIFACTS, "player-presets-kept-aside.png"))
        click(s, "//button[text()='Save current style as a preset']")
        type_into(s, "//input[@placeholder='Preset name']", "Night" + ENTER)
        s.wait_for("return !document.querySelector(\"input[placeholder='Preset name']\")", what="the save form to close")
    finally:
        s.quit()
    saved = json.load(open(presets))["presets"]
    expect([p["name"] for p in saved] == ["Night"], f"the new file holds {saved}")
    lists_quietly("own-after", ["Night"])


def make_plain_clip(folder):
    """A second each of white, black and mid-grey, the frames the controls must read over."""
    clip = os.path.join(folder, "plain frames.mp4")
    frames = ";".join(f"color=c={c}:s=360x640:r=30:d=1[{n}]" for n, c in (("w", "white"), ("k", "black"), ("g", "0x808080")))
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", frames + ";[w][k][g]concat=n=3:v=1:a=0[out0]",
         "-f", "lavfi", "-i", "sine=frequency=330:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip],
        check=True, timeout=60,
    )
    return clip


def grab(s):
    """The window's pixels as rows of RGB triples, and where the page starts on the screen."""
    path = os.path.join(ARTIFACTS, "player-grab.png")
    screenshot(path)
    raw = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True, timeout=30).stdout
    rect = s.get_window_rect()
    inner = s.execute_script("return innerHeight")
    return raw, (rect["x"], rect["y"] + rect["height"] - inner)


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def pixels(raw, origin, box):
    """The RGB of every screen pixel inside a page rectangle {x, y, w, h}."""
    ox, oy = origin
    out = []
    for y in range(int(box["y"] + oy), int(box["y"] + box["h"] + oy)):
        for x in range(int(box["x"] + ox), int(box["x"] + box["w"] + ox)):
            i = (y * 1280 + x) * 3
            out.append((x, y, tuple(raw[i:i + 3])))
    return out


RECTS = """
const r = (e) => { const b = e.getBoundingClientRect(); return {x: b.left, y: b.top, w: b.width, h: b.height}; };
const c = document.querySelector('.qp-controls');
return {controls: r(c), time: r(c.querySelector('.qp-time')), play: r(c.querySelector('.qp-button')),
        seek: r(c.querySelector('.qp-scrubber')), opacity: getComputedStyle(c).opacity};
"""


@check("over white, black and mid-grey frames the controls' text keeps 4.5:1, their icons and focus ring 3:1 (from pixels)")
def controls_contrast(s, clip):
    s.execute_script("document.querySelectorAll('.qp-player').forEach((p) => p.parentElement.remove())")
    mounted = s.execute_async(MOUNT, clip, [], 3.0, {"showVignette": False, "showProgressBar": False}, timeout=80)
    expect(mounted is True, f"mounting the player: {mounted}")
    found = []
    for name, second in (("white", 0.5), ("black", 1.5), ("mid-grey", 2.5)):
        s.execute_async("const [f, done] = arguments; const v = document.querySelector('video');"
                        "v.addEventListener('seeked', () => done(true), {once: true}); window.__player.seekTo(f);",
                        int(second * 30), timeout=20)
        s.execute_script("document.activeElement && document.activeElement.blur()")
        s.wait_for("return getComputedStyle(document.querySelector('.qp-controls')).opacity === '1'", timeout=5,
                   what="the paused player's controls")
        painted(s)
        r = s.execute_script(RECTS)
        raw, origin = grab(s)
        # The frame itself, beside the controls.
        frame = pixels(raw, origin, {"x": r["controls"]["x"], "y": r["controls"]["y"] - 30, "w": 1, "h": 1})[0][2]
        backing = pixels(raw, origin, {"x": r["controls"]["x"] + 3, "y": r["controls"]["y"] + r["controls"]["h"] / 2,
                                       "w": 1, "h": 1})[0][2]
        brightest = lambda box: max((p[2] for p in pixels(raw, origin, box)), key=luminance)  # noqa: E731
        text, icon = brightest(r["time"]), brightest(r["play"])
        rings = {}
        # Reached by Tab from the control beside it: the ring is drawn for the keyboard's focus.
        for control, key, start, keys in (("play", ".qp-button", ".qp-scrubber", Keys.SHIFT + Keys.TAB + Keys.NULL),
                                          ("seek", ".qp-scrubber", ".qp-button", Keys.TAB)):
            s.execute_script(f"document.querySelector('{start}').focus()")
            s.switch_to.active_element.send_keys(keys)
            visible = s.execute_script(f"const e = document.querySelector('{key}');"
                                       "return e === document.activeElement && e.matches(':focus-visible')")
            expect(visible, f"the focused {control} control draws no focus ring")
            painted(s)
            focused_raw, _ = grab(s)
            b = r[control]
            around = {"x": b["x"] - 6, "y": b["y"] - 6, "w": b["w"] + 12, "h": b["h"] + 12}
            changed = [(x, y, p) for (x, y, p), (_, _, q) in zip(pixels(focused_raw, origin, around), pixels(raw, origin, around))
                       if sum(abs(i - j) for i, j in zip(p, q)) > 90]
            expect(changed, f"no ring drawn round {control} over the {name} frame")
            ring = max((p for _, _, p in changed), key=luminance)
            c = r["controls"]
            outside = [(x, y) for x, y, _ in changed
                       if not (c["x"] + origin[0] <= x < c["x"] + c["w"] + origin[0] and c["y"] + origin[1] <= y < c["y"] + c["h"] + origin[1])]
            expect(not outside, f"the ring round {control} leaves the backing over the {name} frame at {outside[:3]}")
            rings[control] = contrast(ring, backing)
            s.execute_script("document.activeElement.blur()")
        found.append((name, frame, backing, contrast(text, backing), contrast(icon, backing), rings))
        print(f"[player] over {name} {frame}: backing {backing}, text {found[-1][3]:.1f}:1, icon {found[-1][4]:.1f}:1, "
              f"ring on Play {rings['play']:.1f}:1, on Seek {rings['seek']:.1f}:1", flush=True)
        if name == "white":
            screenshot(os.path.join(ARTIFACTS, "player-controls-over-white.png"))
    for name, frame, backing, text, icon, rings in found:
        expect(text >= 4.5 and icon >= 3 and min(rings.values()) >= 3,
               f"over the {name} frame {frame}: text {text:.2f}, icon {icon:.2f}, rings {rings}")
    expect(found[0][1] >= (240, 240, 240), f"the white frame shows as {found[0][1]}")


@check("a box of the picture's shape, sized to a fraction of a pixel, shows no line of black round a white frame")
def no_black_edge(s):
    s.execute_async("const done = arguments[0]; const v = document.querySelector('video');"
                    "v.addEventListener('seeked', () => done(true), {once: true}); window.__player.seekTo(15);", timeout=20)
    s.execute_script("document.activeElement && document.activeElement.blur()")
    found = []
    for width, height in ((359.6, 639.3), (300.4, 534.1), (241.7, 429.9)):
        s.execute_script("const b = document.querySelector('.qp-player').parentElement;"
                         "b.style.width = arguments[0] + 'px'; b.style.height = arguments[1] + 'px';", width, height)
        painted(s)
        time.sleep(0.3)
        box = s.execute_script("const b = document.querySelector('.qp-player').getBoundingClientRect();"
                               "return {x: b.left, y: b.top, w: b.width, h: b.height}")
        raw, origin = grab(s)
        # The outermost whole pixels inside the box: its top row and its side columns above the controls.
        x0, y0 = math.ceil(box["x"]), math.ceil(box["y"])
        x1, y1 = math.floor(box["x"] + box["w"]) - 1, int(box["y"] + box["h"] / 2)
        edges = (pixels(raw, origin, {"x": x0, "y": y0, "w": x1 + 1 - x0, "h": 1})
                 + pixels(raw, origin, {"x": x0, "y": y0, "w": 1, "h": y1 - y0})
                 + pixels(raw, origin, {"x": x1, "y": y0, "w": 1, "h": y1 - y0}))
        dark = [(x, y, p) for x, y, p in edges if min(p) < 200]
        found.append((width, height, dark[:4]))
    expect(all(not d for _, _, d in found), f"dark pixels at the picture's edge: {found}")


@check("a workspace that failed to draw shows a main landmark and a heading that has the focus, in both appearances")
def broken_workspace(env, checks):
    for theme in ("light", "dark"):
        themed = dict(env, GTK_THEME="Adwaita:dark") if theme == "dark" else env
        s = Session(APP, env=themed, log_path=os.path.join(ARTIFACTS, f"webdriver-player-boundary-{theme}.log"))
        try:
            wait_loaded(s)
            inject(s, checks)
            s.execute_script("QuilletChecks.mount_broken_workspace()")
            s.wait_for("return !!document.querySelector('main h1')", timeout=10, what="the failed workspace")
            got = s.execute_script("""
const e = document.activeElement;
return {tag: e.tagName, name: e.textContent, inMain: !!e.closest('main'), mains: document.querySelectorAll('main').length,
        details: document.querySelector('details') ? document.querySelector('details').open : null,
        raw: document.querySelector('details .hint').textContent, shown: document.querySelector('main').innerText};
""")
            expect(got["tag"] == "H1" and got["name"] == "This video could not be shown in the editor." and got["inMain"]
                   and got["mains"] == 1, f"{theme}: the focus is on {got}")
            expect(got["details"] is False and "Cannot read" not in got["shown"].split("Details")[0], f"{theme}: the raw text shows: {got}")
            painted(s)
            screenshot(os.path.join(ARTIFACTS, f"player-broken-workspace-{theme}.png"))
            counts = audit(s, "player", f"the failed workspace, {theme}")
            expect(sum(counts.values()) == 0, f"{theme}: axe found {counts}")
        finally:
            s.quit()


def main():
    if not os.path.exists(APP):
        print(f"[player] FAIL {APP} is missing (build first)")
        return 1
    os.makedirs(ARTIFACTS, exist_ok=True)
    checks = build_checks()
    work = tempfile.mkdtemp(prefix="quillet-player-")
    env, home = fresh_env(work)
    clip = make_portrait_clip(work)
    s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-player.log"))
    try:
        wait_loaded(s)
        inject(s, checks)
        mounted = s.execute_async(MOUNT, clip, WORDS, DURATION, {}, timeout=80)
        if mounted is not True:
            print(f"[player] FAIL mounting the player: {mounted}")
            return 1
        plays(s)
        seeks(s)
        loops(s)
        controls_contrast(s, make_plain_clip(work))
        no_black_edge(s)
        preset_survives_restart(s, env, home, checks)
    finally:
        s.quit()
    broken_workspace(env, checks)
    unreadable_own_files(checks)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
