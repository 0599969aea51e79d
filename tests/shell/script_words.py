"""The words of a caption line as a picture shows them, and the same line drawn by Pango.

The likeness suite reads each word of a phrase in another script (right to left, or joined)
from the preview and both exports, and from Pango's rendering of the whole phrase with the
same faces at the same size: Pango orders the line by the Unicode Bidirectional Algorithm
(FriBidi) and shapes each word with HarfBuzz, so its picture is the reference for where
each word stands and how wide its joined letters are.
"""

import os
import subprocess
import tempfile

# The phrases of the table: three words at most, as one caption phrase holds.
PHRASES = [
    ("Hebrew", ["שלום", "לכל", "העולם"]),
    ("Arabic", ["مرحبا", "بكم", "جميعا"]),
    ("Persian", ["سلام", "دوست", "عزیز"]),
    ("Urdu", ["آپ", "کیسے", "ہیں"]),
    ("Arabic with a Latin word and digits", ["اشترى", "iPhone", "15"]),
    ("Hindi", ["नमस्ते", "सब", "लोग"]),
    ("Bengali", ["আমি", "বাংলা", "বলি"]),
    ("Tamil", ["வணக்கம்", "தமிழ்", "நண்பா"]),
    ("Thai", ["สวัสดี", "ชาวโลก", "ครับ"]),
    ("Latin", ["never", "give", "up"]),
]
# The faces of the scripts the caption faces lack (ui/src/captions/script_faces.json).
SCRIPT_FAMILIES = ["Noto Sans Arabic", "Noto Sans Hebrew", "Noto Sans Devanagari", "Noto Sans Bengali",
                   "Noto Sans Tamil", "Noto Sans Thai"]


def word_boxes(pic, count, inked, lit, rows):
    """The `count` words of the line, left to right: the columns with ink split at the
    count - 1 widest gaps. Each is [left, right, ink pixels, lit pixels, ink of each column]."""
    columns = []
    for x in range(pic.width):
        ink = lit_ink = 0
        for y in range(*rows):
            p = pic.at(x, y)
            if inked(p):
                ink += 1
                lit_ink += lit(p)
        columns.append((ink, lit_ink))
    inked_x = [x for x, (ink, _) in enumerate(columns) if ink]
    if len(inked_x) < count:
        return []
    gaps = sorted(((b - a, a) for a, b in zip(inked_x, inked_x[1:]) if b - a > 1), reverse=True)[: count - 1]
    cuts = sorted(a for _, a in gaps)
    boxes, start = [], inked_x[0]
    for cut in cuts + [inked_x[-1]]:
        inside = [x for x in inked_x if start <= x <= cut]
        boxes.append([inside[0], inside[-1], sum(columns[x][0] for x in inside), sum(columns[x][1] for x in inside),
                      [columns[x][0] for x in range(inside[0], inside[-1] + 1)]])
        start = next((x for x in inked_x if x > cut), cut + 1)
    return boxes


PROFILE_BINS = 40


def profile(columns):
    """The share of a word's ink in each of PROFILE_BINS equal slices of its width."""
    n, total = len(columns), sum(columns) or 1
    bins = [0.0] * PROFILE_BINS
    for i, ink in enumerate(columns):
        # A column's ink spread over the slices it covers.
        a, b = i * PROFILE_BINS / n, (i + 1) * PROFILE_BINS / n
        k = int(a)
        while k < b and k < PROFILE_BINS:
            bins[k] += ink * (min(b, k + 1) - max(a, k)) / (b - a)
            k += 1
    return [v / total for v in bins]


def profile_distance(a, b):
    """How differently two words spread their ink across their width, from 0 (alike) to 1:
    letters in another order, unjoined or in other forms move it."""
    return sum(abs(x - y) for x, y in zip(profile(a), profile(b))) / 2


def pango_reference(texts, caption_family, px, fonts_dir, read_png):
    """Pango's picture of the phrase (the first word red, the rest black on white) with the
    caption face from the shipped fonts folder and the script faces after it."""
    work = tempfile.mkdtemp(prefix="quillet-pango-")
    conf = os.path.join(work, "fonts.conf")
    with open(conf, "w") as f:
        f.write('<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>'
                f'<include ignore_missing="yes">/etc/fonts/fonts.conf</include><dir>{fonts_dir}</dir>'
                f'<cachedir>{work}/cache</cachedir></fontconfig>')
    markup = " ".join(f'<span foreground="#ff0000">{t}</span>' if i == 0 else t for i, t in enumerate(texts))
    out = os.path.join(work, "reference.png")
    font = ", ".join([caption_family] + SCRIPT_FAMILIES) + f", Bold {px}px"
    subprocess.run(["pango-view", "--markup", f"--font={font}", "--margin=20", "-q", "-o", out, f"--text={markup}"],
                   env=dict(os.environ, FONTCONFIG_FILE=conf), check=True, timeout=60)
    return read_png(out)
