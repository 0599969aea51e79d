"""Both video exports against the preview the user styled them in, in the real window.

A flat grey clip, portrait and landscape, is exported by the exact and the fast path from
the web view; the preview is shown at its composition's own size (one screen pixel for each
of its pixels) and grabbed from the screen at the same frames. The three pictures must show
the same outline outside the letters, the same vignette at the corners and edges (that of
its description, ui/src/captions/vignette.json) and the same caption box. Every picture is
kept in build/artifacts/ as PNG. Run through scripts/test.d/likeness.sh (Xvfb, private
session bus).
"""

import json
import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from harness import APP, ARTIFACTS, PREFIX, ROOT, Session, check, expect, finish, fresh_env, wait_loaded  # noqa: E402
from player import build_checks, inject, painted  # noqa: E402
from script_words import PHRASES, pango_reference, profile_distance, word_boxes  # noqa: E402

PREFIX[0] = "likeness"
VIGNETTE = json.load(open(os.path.join(ROOT, "ui", "src", "captions", "vignette.json")))
GREY = 0x70
STROKE = (0x20, 0x40, 0xFF)
DURATION = 3.0
# Gaps between the words, so that at the frames compared no word is popping.
WORDS = [
    {"text": "never", "start": 0.3, "end": 0.5},
    {"text": "give", "start": 0.7, "end": 0.9},
    {"text": "up.", "start": 1.1, "end": 1.3},
    {"text": "keep", "start": 1.6, "end": 1.8},
    {"text": "going", "start": 2.0, "end": 2.2},
    {"text": "now", "start": 2.4, "end": 2.6},
]
# Frame 30 (1.0 s): "never" and "give" spoken, "up." to come; frame 69 (2.3 s): "keep" and
# "going" spoken, "now" to come.
FRAMES = [30, 69]
SIZES = [("portrait", 1080, 1920), ("landscape", 1920, 1080)][: int(os.environ.get("LIKENESS_ONLY", "2"))]
# Bold Pink with a blue outline, which tells the outline from the grey, the shadow and the
# fill; the widest outline the style panel allows and a narrow one.
STROKE_WIDTHS = [24, 8]

# How near the three pictures must be.
OUTLINE_SHARE = 0.15  # outline width outside the letters, export against preview
OUTLINE_TRUE = 0.25  # the preview's against half the stroke width (corners add and take)
VIGNETTE_STEP = 0.02  # brightness as a share of the centre's, against the description
BOX_SHARE = 0.04  # caption box height and width (or 2 px, a pixel of antialiasing at each edge)
BOX_CENTRE = 0.01  # caption box centre, of the frame height


def make_grey_clip(folder, width, height):
    clip = os.path.join(folder, f"grey {width}x{height}.mp4")
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
         "-i", f"color=c=0x{GREY:02x}{GREY:02x}{GREY:02x}:s={width}x{height}:r=30:d={DURATION}",
         "-f", "lavfi", "-i", f"sine=frequency=330:duration={DURATION}", "-c:v", "libx264", "-preset", "ultrafast",
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip],
        check=True, timeout=120,
    )
    return clip


class Picture:
    """RGB24 rows, read the way the exports' colours are meant (BT.709, TV range)."""

    def __init__(self, rgb, width, height):
        expect(len(rgb) == width * height * 3, f"a picture of {len(rgb)} bytes for {width}x{height}")
        self.rgb, self.width, self.height = rgb, width, height

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def save(self, path):
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                        "-s", f"{self.width}x{self.height}", "-i", "-", path], input=self.rgb, check=True, timeout=60)


def read_png(path):
    size = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", path],
                          capture_output=True, text=True, check=True, timeout=30).stdout.strip()
    width, height = (int(v) for v in size.split(","))
    rgb = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-"], capture_output=True, check=True, timeout=30).stdout
    return Picture(rgb, width, height)


def video_frame(path, index, width, height):
    rgb = subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-vf",
         f"select=eq(n\\,{index}),scale=in_color_matrix=bt709:in_range=tv,format=rgb24", "-frames:v", "1",
         "-f", "rawvideo", "-"],
        capture_output=True, check=True, timeout=60,
    ).stdout
    return Picture(rgb, width, height)


def grab(x, y, width, height):
    rgb = subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", f"{width}x{height}",
         "-i", f"{os.environ['DISPLAY']}+{x},{y}", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        capture_output=True, check=True, timeout=30,
    ).stdout
    return Picture(rgb, width, height)


def find_preview(width, height):
    """The screen position of the preview: inside its magenta frame."""
    screen = grab(0, 0, SCREEN[0], SCREEN[1])
    magenta = lambda p: p[0] > 230 and p[1] < 30 and p[2] > 230  # noqa: E731
    for y in range(0, SCREEN[1], 2):
        row = [x for x in range(0, SCREEN[0]) if magenta(screen.at(x, y))]
        if len(row) > width // 2:
            top = y
            while top > 0 and magenta(screen.at(row[0] + 20, top - 1)):
                top -= 1
            # The frame's top band, then the preview below it.
            while magenta(screen.at(row[0] + 20, top)):
                top += 1
            left = row[0]
            while magenta(screen.at(left, top + 20)):
                left += 1
            return left, top
    screen.save(os.path.join(ARTIFACTS, "likeness-screen.png"))
    raise AssertionError("the preview's frame is not on the screen (likeness-screen.png)")


def vignette_alpha(x, y, width, height):
    cx, cy = VIGNETTE["centre"][0] * width, VIGNETTE["centre"][1] * height
    rx, ry = VIGNETTE["radii"][0] * width, VIGNETTE["radii"][1] * height
    d = math.hypot((x - cx) / rx, (y - cy) / ry)
    stops = VIGNETTE["stops"]
    if d <= stops[0][0]:
        return stops[0][1]
    for (a, pa), (b, pb) in zip(stops, stops[1:]):
        if d <= b:
            return pa + (pb - pa) * (d - a) / (b - a)
    return stops[-1][1]


def luma(p):
    return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]


def patch(pic, cx, cy, half=8):
    values = [luma(pic.at(x, y)) for y in range(cy - half, cy + half) for x in range(cx - half, cx + half)]
    return sum(values) / len(values)


def vignette_points(width, height):
    """Where the vignette is read: inside the player's rounded corners, above the progress
    bar and its glow, away from the caption."""
    inset, low = 40, height - 56
    return {
        "top left": (inset, inset), "top right": (width - inset, inset),
        "bottom left": (inset, low), "bottom right": (width - inset, low),
        "top edge": (width // 2, inset), "bottom edge": (width // 2, low),
        "left edge": (inset, int(0.4 * height)), "right edge": (width - inset, int(0.4 * height)),
    }


def vignette_shares(pic):
    centre = patch(pic, pic.width // 2, int(0.4 * pic.height))
    return {name: patch(pic, x, y) / centre for name, (x, y) in vignette_points(pic.width, pic.height).items()}


def caption_measures(pic):
    """The caption's box (its fill: red above the grey) and the width of the blue outline
    outside it: the outline's area over the fill's perimeter."""
    top_row, bottom_row = pic.height // 2, pic.height - 60
    box = [pic.width, -1, pic.height, -1]
    area = 0.0
    edges = 0
    above = [False] * pic.width
    for y in range(top_row, bottom_row):
        left_fill = False
        base = y * pic.width * 3
        rgb = pic.rgb
        for x in range(pic.width):
            i = base + 3 * x
            r, g, b = rgb[i], rgb[i + 1], rgb[i + 2]
            fill = r >= 184
            blue = b - (r + g) / 2
            if blue > 0:
                area += blue
            if fill:
                if x < box[0]:
                    box[0] = x
                if x > box[1]:
                    box[1] = x
                if y < box[2]:
                    box[2] = y
                box[3] = y
            if fill != left_fill:
                edges += 1
            if fill != above[x]:
                edges += 1
            left_fill = fill
            above[x] = fill
    area /= STROKE[2] - (STROKE[0] + STROKE[1]) / 2
    perimeter = edges * math.pi / 4
    return {
        "box": box,
        "outline": area / perimeter if perimeter else 0.0,
    }


STATE = {}


def export_both(s, clip, out, width, height, style, words=WORDS, stem=None):
    paths = {}
    for mode in ("exact", "fast"):
        name = stem or f"{width}x{height}-{style['strokeWidth']}"
        path = os.path.join(out, f"{name}-{mode}.mp4")
        got = s.execute_async(
            "const [mode, req, done] = arguments;"
            "QuilletChecks.export_video(mode, req).then((p) => done([true, p]), (e) => done([false, String(e)]));",
            mode,
            {"sourcePath": clip, "outputPath": path, "words": words, "style": style, "durationSec": DURATION,
             "width": width, "height": height, "copyAudio": True},
            timeout=300,
        )
        expect(got == [True, path], f"{stem or 'the'} {mode} export: {got}")
        paths[mode] = path
    return paths


MOUNT = """
const [path, words, duration, style, size, done] = arguments;
QuilletChecks.mount_full_size_player(path, words, duration, style, size).then((h) => {
  window.__player = h;
  const v = document.querySelector("video");
  const t0 = performance.now();
  const wait = () => v.readyState >= 2 ? done(true) : performance.now() - t0 > 60000 ? done("the video never loaded") : setTimeout(wait, 50);
  wait();
});
"""

SEEK = """
const [frame, done] = arguments;
const h = window.__player, v = document.querySelector("video");
h.pause();
const settled = () => requestAnimationFrame(() => requestAnimationFrame(() => done({
  frame: h.getCurrentFrame(), time: v.currentTime,
  opacity: [...document.querySelectorAll(".caption-row")].map((r) => getComputedStyle(r).opacity)})));
if (Math.abs(v.currentTime - (frame + 0.5) / 30) < 0.01) { h.seekTo(frame); settled(); }
else { v.addEventListener("seeked", settled, {once: true}); h.seekTo(frame); }
"""


def compare(s, base_style, shape, width, height, clip, out):
    for stroke_width in STROKE_WIDTHS:
        style = dict(base_style, strokeWidth=stroke_width)
        name = f"{shape}-{stroke_width}"
        exports = export_both(s, clip, out, width, height, style)
        mounted = s.execute_async(MOUNT, clip, WORDS, DURATION, style, {"width": width, "height": height}, timeout=90)
        expect(mounted is True, f"mounting the preview: {mounted}")
        painted(s)
        left, top = find_preview(width, height)
        k = height / 1920
        for frame in FRAMES:
            seen = s.execute_async(SEEK, frame, timeout=30)
            expect(seen["frame"] == frame and seen["opacity"] == ["1"], f"the preview after the seek: {seen}")
            painted(s)
            pics = {"preview": grab(left, top, width, height)}
            for mode, path in exports.items():
                pics[mode] = video_frame(path, frame, width, height)
            for who, pic in pics.items():
                pic.save(os.path.join(ARTIFACTS, f"likeness-{name}-{frame}-{who}.png"))
            measures = {who: caption_measures(pic) for who, pic in pics.items()}
            shares = {who: vignette_shares(pic) for who, pic in pics.items()}
            STATE.setdefault("figures", []).append((name, frame, measures, shares))
            print(f"[likeness] {name} frame {frame}: outline outside the letters "
                  + ", ".join(f"{w} {m['outline']:.2f} px" for w, m in measures.items())
                  + f" (half the stroke: {stroke_width * k / 2:.2f} px); boxes "
                  + ", ".join(f"{w} {m['box']}" for w, m in measures.items()), flush=True)
            print(f"[likeness] {name} frame {frame}: vignette, of the centre: "
                  + "; ".join(f"{point} " + " ".join(f"{w} {shares[w][point]:.3f}" for w in pics)
                              + f" description {1 - vignette_alpha(x, y, width, height):.3f}"
                              for point, (x, y) in vignette_points(width, height).items()), flush=True)
            want = stroke_width * k / 2
            p = measures["preview"]
            expect(abs(p["outline"] / want - 1) <= OUTLINE_TRUE,
                   f"{name} frame {frame}: the preview's outline {p['outline']:.2f} px, half the stroke {want:.2f}")
            for mode in ("exact", "fast"):
                m = measures[mode]
                expect(abs(m["outline"] / p["outline"] - 1) <= OUTLINE_SHARE,
                       f"{name} frame {frame}: {mode} outline {m['outline']:.2f} px, preview {p['outline']:.2f} px")
                pb, mb = p["box"], m["box"]
                ph, mh = pb[3] - pb[2] + 1, mb[3] - mb[2] + 1
                pw, mw = pb[1] - pb[0] + 1, mb[1] - mb[0] + 1
                near = lambda a, b: abs(a - b) <= max(BOX_SHARE * b, 2)  # noqa: E731
                expect(near(mh, ph) and near(mw, pw),
                       f"{name} frame {frame}: {mode} box {mb} against the preview's {pb}")
                expect(abs((mb[2] + mb[3]) / 2 - (pb[2] + pb[3]) / 2) <= BOX_CENTRE * height,
                       f"{name} frame {frame}: {mode} box {mb} centred away from the preview's {pb}")
            for point, (x, y) in vignette_points(width, height).items():
                want_share = 1 - vignette_alpha(x, y, width, height)
                for who in pics:
                    got = shares[who][point]
                    expect(abs(got - want_share) <= VIGNETTE_STEP,
                           f"{name} frame {frame}: {who} {point} at {got:.3f} of the centre, the description {want_share:.3f}")


def exact_export(s, clip, path, width, height, style, options):
    got = s.execute_async(
        "const [req, options, done] = arguments;"
        "QuilletChecks.export_video('exact', req, options).then((p) => done([true, p]), (e) => done([false, String(e)]));",
        {"sourcePath": clip, "outputPath": path, "words": POPPING, "style": style, "durationSec": DURATION,
         "width": width, "height": height, "copyAudio": True},
        options,
        timeout=300,
    )
    expect(got == [True, path], f"the exact export {options}: {got}")
    with open(path, "rb") as f:
        return f.read()


# Words back to back, each popping as the one before settles, through two phrases.
POPPING = [{"text": t, "start": 0.2 + 0.15 * i, "end": 0.35 + 0.15 * i}
           for i, t in enumerate("Éjgy pop Ñandú Qé never give up. keep going".split())]


def check_boxes(shape, width, height):
    @check(f"{shape}: the exact export's redrawn boxes encode to the file of whole frames")
    def run(s, work, out):
        style = dict(STATE["style"], strokeWidth=STROKE_WIDTHS[0])
        files = [exact_export(s, STATE["clips"][shape], os.path.join(out, f"{shape}-{kind}.mp4"), width, height,
                              style, options)
                 for kind, options in (("boxes", {}), ("whole", {"wholeFrames": True}))]
        expect(len(files[1]) > 1000 and files[0] == files[1],
               f"{shape}: boxes {len(files[0])} bytes, whole frames {len(files[1])} bytes, the same: {files[0] == files[1]}")
    return run


@check("a seek while paused to the first frame of a phrase, as pressing its line does, shows it whole")
def paused_seek(s, clip):
    mounted = s.execute_async(MOUNT, clip, WORDS, DURATION, STATE["style"], {"width": 1080, "height": 1920}, timeout=90)
    expect(mounted is True, f"mounting the preview: {mounted}")
    # The first frame of "keep going now" (1.6 s), as pressing its line's time seeks.
    seen = s.execute_async(SEEK, 48, timeout=30)
    expect(seen["frame"] == 48 and seen["opacity"] == ["1"], f"after the seek: {seen}")


def check_shape(shape, width, height):
    @check(f"{shape}: both exports show the preview's outline, vignette and caption box")
    def run(s, work, out):
        clip = make_grey_clip(work, width, height)
        STATE.setdefault("clips", {})[shape] = clip
        compare(s, STATE["style"], shape, width, height, clip, out)
    return run


# Words apart, so that at the frame compared none is popping: the first has been spoken, the
# others are to come.
SCRIPT_FRAME = 18
LETTER_SPACING_EM = 0.04  # as the Neon preset: words of the scripts drawn in Noto take none
# How near each word must be to Pango's: the width of its ink (or 3 px), where letters drawn
# unjoined, in their isolated forms, would widen it; how its ink spreads across that width
# (profile_distance, 0 to 1: the words seen here are within 0.09 of Pango's, the same words
# with their letters reversed, as the letter-spaced fault drew them, 0.11 to 0.41 away); and
# its ink's area, which a glyph drawn as a box or a mark left out would change (the faces'
# emboldening differs by up to a fifth).
WORD_WIDTH_SHARE = 0.06
WORD_PROFILE = 0.10
WORD_INK_SHARE = 0.25


def script_words(pic, count):
    rows = (pic.height // 2, pic.height - 60)
    return word_boxes(pic, count, lambda p: p[0] >= 184, lambda p: p[1] < 150, rows)


def reference_words(pic, count):
    return word_boxes(pic, count, lambda p: min(p) < 128, lambda p: p[0] > 128 and p[1] < 100, (0, pic.height))


def lit_index(boxes):
    lit = [i for i, b in enumerate(boxes) if b[3] > b[2] / 2]
    return lit[0] if len(lit) == 1 else None


def check_scripts(width, height):
    @check("phrases of other scripts: the preview and both exports order, join and light their words as Pango does")
    def run(s, work, out):
        clip = STATE["clips"]["landscape"]
        style = dict(STATE["style"], strokeWidth=STROKE_WIDTHS[1], letterSpacingEm=LETTER_SPACING_EM)
        px = style["fontSizePx"] * height / 1920
        family = style["fontFamily"].split(",")[0].strip().strip('"')
        fonts = os.path.join(os.path.dirname(APP), "fonts")
        faults = []
        for name, texts in PHRASES:
            words = [{"text": t, "start": 0.3 + 0.4 * i, "end": 0.5 + 0.4 * i} for i, t in enumerate(texts)]
            shown = [t.upper() if style["uppercase"] else t for t in texts]
            slug = "".join(c if c.isalnum() else "-" for c in name.lower())
            paths = export_both(s, clip, out, width, height, style, words, f"script-{slug}")
            mounted = s.execute_async(MOUNT, clip, words, DURATION, style, {"width": width, "height": height},
                                      timeout=90)
            expect(mounted is True, f"{name}: mounting the preview: {mounted}")
            painted(s)
            left, top = find_preview(width, height)
            seen = s.execute_async(SEEK, SCRIPT_FRAME, timeout=30)
            expect(seen["frame"] == SCRIPT_FRAME, f"{name}: the preview after the seek: {seen}")
            painted(s)
            pics = {"preview": grab(left, top, width, height)}
            for mode, path in paths.items():
                pics[mode] = video_frame(path, SCRIPT_FRAME, width, height)
            spaced = [t if any(ord(c) > 0x2FF for c in t) else
                      f'<span letter_spacing="{round(LETTER_SPACING_EM * px * 0.75 * 1024)}">{t}</span>' for t in shown]
            reference = pango_reference(spaced, family, px, fonts, read_png)
            for who, pic in dict(pics, pango=reference).items():
                pic.save(os.path.join(ARTIFACTS, f"likeness-script-{slug}-{who}.png"))
            want = reference_words(reference, len(texts))
            boxes = {who: script_words(pic, len(texts)) for who, pic in pics.items()}
            print(f"[likeness] {name}: words from the left [left, right, ink, lit] pango {[b[:4] for b in want]}; "
                  + "; ".join(f"{w} {[b[:4] for b in got]}" for w, got in boxes.items())
                  + "; ink spread from Pango's " + "; ".join(
                      f"{w} " + " ".join(f"{profile_distance(g[4], r[4]):.3f}" for g, r in zip(got, want))
                      for w, got in boxes.items()), flush=True)
            near = lambda a, b, share, px_: abs(a - b) <= max(share * b, px_)  # noqa: E731
            for who, got in boxes.items():
                if len(got) != len(want):
                    faults.append(f"{name}: {who} shows {len(got)} words, Pango {len(want)}")
                    continue
                if lit_index(got) != lit_index(want) or lit_index(want) is None:
                    faults.append(f"{name}: {who} lights word {lit_index(got)} from the left, Pango {lit_index(want)}")
                for k, (g, r) in enumerate(zip(got, want)):
                    if not near(g[1] - g[0] + 1, r[1] - r[0] + 1, WORD_WIDTH_SHARE, 3):
                        faults.append(f"{name}: {who} word {k} from the left is {g[1] - g[0] + 1} px wide, "
                                      f"Pango's {r[1] - r[0] + 1} px")
                    apart = profile_distance(g[4], r[4])
                    if apart > WORD_PROFILE:
                        faults.append(f"{name}: {who} word {k} from the left spreads its ink {apart:.3f} away from Pango's")
                    if not near(g[2], r[2], WORD_INK_SHARE, 0):
                        faults.append(f"{name}: {who} word {k} from the left has {g[2]} px of ink, Pango's {r[2]}")
            measures = {who: caption_measures(pic)["box"] for who, pic in pics.items()}
            pb = measures["preview"]
            for mode in ("exact", "fast"):
                mb = measures[mode]
                box_near = lambda a, b: abs(a - b) <= max(BOX_SHARE * b, 2)  # noqa: E731
                if not (box_near(mb[3] - mb[2], pb[3] - pb[2]) and box_near(mb[1] - mb[0], pb[1] - pb[0])):
                    faults.append(f"{name}: {mode} box {mb} against the preview's {pb}")
        expect(not faults, "; ".join(faults))
    return run


SCREEN = (2140, 2060)


def main():
    if not os.path.exists(APP):
        print(f"[likeness] FAIL {APP} is missing (build first)")
        return 1
    os.makedirs(ARTIFACTS, exist_ok=True)
    checks = build_checks()
    work = tempfile.mkdtemp(prefix="quillet-likeness-")
    out = os.path.join(work, "exports")
    os.makedirs(out)
    env, _ = fresh_env(work)
    s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-likeness.log"))
    try:
        wait_loaded(s)
        s.set_window_rect(x=0, y=0, width=SCREEN[0] - 20, height=SCREEN[1] - 20)
        inject(s, checks)
        presets = s.execute_script("return QuilletChecks.BUILTIN_PRESETS")
        bold = next(p["style"] for p in presets if p["name"] == "Bold Pink")
        STATE["style"] = dict(bold, strokeColor="#%02x%02x%02x" % STROKE, showVignette=True, showProgressBar=True)
        for shape, width, height in SIZES:
            check_shape(shape, width, height)(s, work, out)
            check_boxes(shape, width, height)(s, work, out)
        paused_seek(s, STATE["clips"]["portrait"])
        if "landscape" in STATE["clips"]:
            check_scripts(1920, 1080)(s, work, out)
    finally:
        s.quit()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
