#!/usr/bin/env python3
"""Replays a fixed script of calls against the command host and compares every line it
writes with a recorded transcript, byte for byte.

    host_replay.py HOST TRANSCRIPT            compare (exit 1 and a diff on any difference)
    host_replay.py HOST TRANSCRIPT --record   write the transcript instead

Each session runs the host in a fresh folder with its own home, data, config and cache
folders. Only what truly varies between runs is replaced in the transcript: the work
folder ("<work>"), the model server's port ("<port>"), curl's connect time, the preview
cache's file names (they hash the clip's modification time), and the progress messages
whose count and values follow the machine's speed: a progress below 1 written as the host
writes a float becomes "<f32>", a speed text "<speed>"; such a message is then left out,
while those at 1.0 stay (a run of equal channel lines is kept once). A number in any other
form stays as it is, so it shows as a difference.

Calls go one at a time: each waits for its reply, with the channel lines that came first.
"""

import difflib
import http.server
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HOST = ""
BIN = ""
TIMEOUT = 120


# ---- Placeholders ---------------------------------------------------------------------

F32_RE = re.compile(r'"progress":(-?[0-9][0-9.eE+-]*)')
SPEED_RE = re.compile(r'"speed":"([^"\\]*)"')
# Progress messages whose number and count follow the machine's speed, once their number
# is replaced; those at 1.0 (the last of each run) stay.
PASSING = [re.compile(r'\{"channel":\d+,"message":\{' + m + r'\}\}') for m in (
    r'"kind":"decoding","progress":<f32>',
    r'"kind":"transcribing","progress":<f32>',
    r'"kind":"preparing","progress":<f32>,"transcoding":(true|false)',
    r'"kind":"progress","progress":<f32>,"speed":(<speed>|null)',
)]


def to_f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def is_f32_text(text):
    """Whether `text` is written as the host writes a float: the fewest digits that read
    back as the same 32-bit value, a whole value with ".0"."""
    if not re.fullmatch(r"-?[0-9]+\.[0-9]+", text):
        return False
    v = to_f32(float(text))
    if v == int(v):
        return text == "%d.0" % v
    digits = len(text.replace("-", "").replace(".", "").lstrip("0"))
    return all(to_f32(float("%.*g" % (p, v))) != v for p in range(1, digits))


def placeholders(line, work, port):
    line = line.replace(work, "<work>")
    if port:
        line = line.replace(str(port), "<port>")
    line = re.sub(r"previews/[0-9a-f]{16}\.mp4", "previews/<hash>.mp4", line)
    line = re.sub(r"after [0-9]+ ms", "after <ms> ms", line)
    if line.startswith('{"channel":'):
        line = F32_RE.sub(
            lambda m: '"progress":<f32>' if is_f32_text(m.group(1)) and float(m.group(1)) < 1 else m.group(0),
            line)
        line = SPEED_RE.sub(
            lambda m: '"speed":<speed>' if re.fullmatch(r" *[0-9.e+]+x|N/A", m.group(1)) else m.group(0), line)
    return line


def passing(line):
    return any(p.fullmatch(line) for p in PASSING)


# ---- The model server on 127.0.0.1 ----------------------------------------------------

class ModelServer:
    """Answers by file name: "ggml-tiny.bin" is missing, "ggml-small.bin" holds 1000 bytes
    (which fail the digest), "ggml-tiny.en.bin" sends 100 bytes and then stalls."""

    def __init__(self):
        stop = self.stop = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_GET(self):
                name = self.path.rsplit("/", 1)[-1]
                if name == "ggml-small.bin":
                    body = bytes(range(256)) * 3 + bytes(232)
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                elif name == "ggml-tiny.en.bin":
                    # The head and the first bytes in one write, so they arrive together.
                    self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 77704715\r\n\r\n" + bytes(100))
                    self.wfile.flush()
                    stop.wait(TIMEOUT)
                    self.close_connection = True
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.stop.set()
        self.server.shutdown()
        self.server.server_close()


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# ---- One host session -----------------------------------------------------------------

class Session:
    def __init__(self, name, out, env_extra=None, port=None):
        self.name = name
        self.out = out
        self.port = port
        self.work = tempfile.mkdtemp(prefix="quillet-replay-")
        w = self.work
        for d in ("home", "data", "config", "cache", "clips"):
            os.makedirs(os.path.join(w, d))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "HOME": w + "/home",
               "XDG_DATA_HOME": w + "/data", "XDG_CONFIG_HOME": w + "/config", "XDG_CACHE_HOME": w + "/cache",
               "TMPDIR": w}
        env.update(env_extra or {})
        self.proc = subprocess.Popen([HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, cwd=w)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.next_id = 1
        self.size_replies = set()
        self.out.append("== session " + name)

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.rstrip(b"\n").decode("utf-8", "backslashreplace"))
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)
            self.cond.notify_all()

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def placeholders(self, line):
        return placeholders(line, self.work, self.port)

    def record(self, prefix, line):
        line = self.placeholders(line)
        # A transcoded proxy's size depends on how many threads the encoder found.
        if reply_id(line) in self.size_replies:
            line = re.sub(r'"value":[1-9][0-9]*\}$', '"value":<bytes>}', line)
        self.out.append(prefix + line)

    def send_line(self, line):
        self.record("> ", line)
        self.proc.stdin.write(line.encode("utf-8", "surrogateescape") + b"\n")
        self.proc.stdin.flush()

    def send(self, cmd, args=None, **extra):
        i = self.next_id
        self.next_id += 1
        req = {"id": i, "cmd": cmd}
        if cmd == "preview_cache_size":
            self.size_replies.add(i)
        if args is not None:
            req["args"] = args
        req.update(extra)
        self.send_line(json.dumps(req, ensure_ascii=False, separators=(",", ":")))
        return i

    def wait_for(self, pred):
        """Takes the lines written so far up to the first that `pred` accepts."""
        deadline = time.monotonic() + TIMEOUT
        with self.cond:
            while True:
                for k, line in enumerate(self.lines):
                    if line is None:
                        raise RuntimeError(self.name + ": the host ended early")
                    if pred(line):
                        taken, self.lines = self.lines[:k + 1], self.lines[k + 1:]
                        return taken
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError(self.name + ": no answer in time; have " + repr(self.lines))
                self.cond.wait(left)

    def take(self, ids):
        """Waits for the replies to `ids`; channel lines keep their order, replies go by id."""
        ids = set(ids)
        got = []
        while ids:
            taken = self.wait_for(lambda l: reply_id(l) in ids)
            got += taken
            ids.discard(reply_id(taken[-1]))
        channel = [l for l in got if reply_id(l) is None]
        replies = sorted((l for l in got if reply_id(l) is not None), key=reply_id)
        channel = [self.placeholders(l) for l in channel]
        for line in dedupe([l for l in channel if not passing(l)]):
            self.out.append("< " + line)
        for line in replies:
            self.record("< ", line)

    def call(self, cmd, args=None, **extra):
        self.take([self.send(cmd, args, **extra)])

    def call_line(self, line):
        """A raw request line that is answered at once (an unreadable request, say)."""
        self.send_line(line)
        for l in self.wait_for(lambda l: l.startswith('{"id":')):
            self.record("< ", l)

    def close(self):
        self.proc.stdin.close()
        code = self.proc.wait(TIMEOUT)
        with self.cond:
            self.cond.wait_for(lambda: None in self.lines, TIMEOUT)
            rest = [l for l in self.lines if l is not None]
        for l in rest:
            self.record("< ", l)
        self.out.append("== exit %d" % code)
        shutil.rmtree(self.work, ignore_errors=True)


def reply_id(line):
    m = re.match(r'\{"id":(\d+|null),"ok":', line)
    if not m:
        return None
    return int(m.group(1)) if m.group(1) != "null" else -1


def dedupe(lines):
    out = []
    for l in lines:
        if not out or out[-1] != l:
            out.append(l)
    return out


# ---- Fixtures -------------------------------------------------------------------------

def ffmpeg(*args):
    subprocess.run([os.path.join(BIN, "ffmpeg"), "-hide_banner", "-loglevel", "error", "-y", *args],
                   check=True, stdin=subprocess.DEVNULL)


def make_clips(s):
    c = lambda n: s.path("clips", n)
    src = ["-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=1", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=1"]
    ffmpeg(*src, "-c:v", "libx264", "-c:a", "aac", "-shortest", "-fflags", "+bitexact", c("clip.mp4"))
    ffmpeg(*src, "-c:v", "libx264", "-c:a", "libmp3lame", "-shortest", c("clip.mkv"))
    ffmpeg(*src, "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-shortest", c("clip.avi"))
    ffmpeg(*src[:4], "-c:v", "libx264", "-an", c("silent.mp4"))
    with open(c("notes.mp4"), "w") as f:
        f.write("not a video\n")
    frame = bytes([255, 0, 0, 255]) * (160 * 120)
    with open(c("frames.rgba"), "wb") as f:
        f.write(frame * 3)
    with open(c("newer.qlproj"), "w") as f:
        f.write('{"version":99,"videoPath":"/v.mp4","words":[],"style":{},"modelId":"base",'
                '"createdAt":"x","updatedAt":"x"}')


def install_test_model(s, name):
    d = s.path("data", "com.quillet.desktop", "models")
    os.makedirs(d, exist_ok=True)
    subprocess.run([os.path.join(BIN, "quillet_make_test_model"), os.path.join(d, name)], check=True,
                   stdout=subprocess.DEVNULL)


BOX_ASS = ("[Script Info]\nScriptType: v4.00+\nPlayResX: 160\nPlayResY: 120\n\n[V4+ Styles]\n"
           "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
           "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
           "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
           "Style: Default,DejaVu Sans,20,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,"
           "1,0,0,7,0,0,0,1\n\n[Events]\n"
           "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
           "Dialogue: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,Hello {\\c&H00FF00&}there\n")


def project(**over):
    p = {"version": 1, "videoPath": "/Movies/clip.mp4",
         "words": [{"text": "hi", "start": 0, "end": 0.5}, ["there", 0.5, 1]],
         "style": {"wordPop": True, "accentColor": "#ffcc00", "fontSizePx": 64, "letterSpacingEm": 0.02},
         "modelId": "base", "language": "en", "createdAt": "2026-12-15T10:00:00.000Z",
         "updatedAt": "2026-12-15T10:00:00.000Z"}
    p.update(over)
    return p


# ---- The script -----------------------------------------------------------------------

def main_session(out, server):
    s = Session("main", out, {"QUILLET_MODEL_BASE_URL": "http://127.0.0.1:%d/models" % server.port},
                server.port)
    make_clips(s)
    clip, mkv, avi = s.path("clips", "clip.mp4"), s.path("clips", "clip.mkv"), s.path("clips", "clip.avi")
    silent, notes = s.path("clips", "silent.mp4"), s.path("clips", "notes.mp4")
    missing = s.path("clips", "missing.mp4")
    ch = lambda n: "__CHANNEL__:%d" % n

    # The dispatcher's own bodies, and names that are not commands.
    for cmd in ("default_model_id", "cancel_transcription", "unload_model", "sidecars_available",
                "fast_export_available", "models_disk_usage", "preview_cache_size", "clear_preview_cache"):
        s.call(cmd)
    for name in ("transcribe ", "TRANSCRIBE", "", "list_model", "no_such"):
        s.call(name, {})

    # Models: the listing, the disk use, removal, downloads.
    s.call("list_models")
    install_test_model(s, "ggml-base.bin")
    s.call("list_models")
    s.call("models_disk_usage")
    for args in ({}, {"id": 7}, {"id": None}, {"id": "nope"}, {"id": "medium"}):
        s.call("delete_model", args)
    for args in ({}, {"id": "base"}, {"id": "base", "onEvent": "channel-1"}, {"id": "nope", "onEvent": ch(1)},
                 {"id": "base", "onEvent": ch(2)}, {"id": "tiny", "onEvent": ch(3)},
                 {"id": "small", "onEvent": ch(4)}):
        s.call("download_model", args)
    s.call("list_models")
    # A stalled download: a second one of the same model is refused; the cancel ends it.
    first = s.send("download_model", {"id": "tiny.en", "onEvent": ch(5)})
    for l in s.wait_for(lambda l: l.startswith('{"channel":5,')):
        s.record("< ", l)
    # The first bytes are on disk before the cancel, however busy the machine is.
    partial = s.path("data", "com.quillet.desktop", "models", "ggml-tiny.en.bin.partial")
    deadline = time.time() + TIMEOUT
    while not (os.path.exists(partial) and os.path.getsize(partial) >= 100) and time.time() < deadline:
        time.sleep(0.02)
    s.call("download_model", {"id": "tiny.en", "onEvent": ch(6)})
    s.take([first, s.send("cancel_model_download", {"id": "tiny.en"})])
    s.call("list_models")
    s.call("cancel_model_download", {"id": "tiny.en"})
    s.call("cancel_model_download", {})

    # Probing.
    for args in ({}, {"path": 3}, {"path": missing}, {"path": notes}, {"path": clip}, {"path": mkv},
                 {"path": avi}, {"path": silent}, {"path": s.path("clips")}):
        s.call("probe_media", args)

    # Transcription with the test model (it recognises nothing).
    for args in ({"path": clip}, {"path": clip, "modelId": "base"},
                 {"path": clip, "modelId": "base", "language": 5, "translate": False, "onEvent": ch(9)},
                 {"path": clip, "modelId": "base", "language": None, "translate": "no", "onEvent": ch(9)},
                 {"path": clip, "modelId": "base", "language": None, "translate": False, "onEvent": 9},
                 {"path": clip, "modelId": "nope", "language": None, "translate": False, "onEvent": ch(9)},
                 {"path": clip, "modelId": "tiny", "language": None, "translate": False, "onEvent": ch(9)},
                 {"path": missing, "modelId": "base", "language": None, "translate": False, "onEvent": ch(9)},
                 {"path": silent, "modelId": "base", "language": None, "translate": False, "onEvent": ch(9)},
                 {"path": notes, "modelId": "base", "language": "en", "translate": False, "onEvent": ch(9)},
                 {"path": clip, "modelId": "base", "language": None, "translate": False, "onEvent": ch(10)},
                 {"path": clip, "modelId": "base", "language": "de", "translate": True, "onEvent": ch(11)}):
        s.call("transcribe", args)
    s.call("unload_model")

    # Previews: played directly, remuxed, transcoded, then from the cache.
    for args in ({}, {"path": clip}, {"path": clip, "onEvent": "x"}, {"path": missing, "onEvent": ch(20)},
                 {"path": notes, "onEvent": ch(20)}, {"path": clip, "onEvent": ch(21)},
                 {"path": mkv, "onEvent": ch(22)}, {"path": avi, "onEvent": ch(23)},
                 {"path": avi, "onEvent": ch(24)}):
        s.call("prepare_preview", args)
    s.call("preview_cache_size")
    s.call("clear_preview_cache")
    s.call("preview_cache_size")

    # Export planning and names.
    for args in ({}, {"durationSec": 1.5}, {"durationSec": "1", "width": 1, "height": 1},
                 {"durationSec": 10.0, "width": 1920, "height": 1080},
                 {"durationSec": 0.5, "width": 640, "height": 360},
                 {"durationSec": 7261.25, "width": 3840, "height": 2160},
                 {"durationSec": 1, "width": -1, "height": 2}, {"durationSec": 1, "width": 4294967296, "height": 2}):
        s.call("export_plan", args)
    for args in ({}, {"sourcePath": clip}, {"sourcePath": "/a/b.c/noext"}, {"sourcePath": "/"},
                 {"sourcePath": "rel.mov"}):
        s.call("suggested_export_path", args)

    # The fast export.
    def fast(src, dst, **over):
        r = {"sourcePath": src, "outputPath": dst, "ass": BOX_ASS, "width": 160, "height": 120,
             "durationSec": 1.0, "copyAudio": False, "bitrate": 2000000, "showVignette": False,
             "showProgressBar": False, "accentColor": "#00ff00"}
        r.update(over)
        return r
    out_dir = s.path("out")
    os.makedirs(out_dir)
    for args in ({}, {"request": fast(clip, out_dir + "/a.mp4")},
                 {"request": {"sourcePath": clip}, "onEvent": ch(30)},
                 {"request": fast(clip, out_dir + "/a.mp4", width="wide"), "onEvent": ch(30)},
                 {"request": fast(missing, out_dir + "/a.mp4"), "onEvent": ch(30)},
                 {"request": fast(notes, out_dir + "/a.mp4"), "onEvent": ch(30)},
                 {"request": fast(clip, out_dir + "/a.mp4"), "onEvent": ch(31)},
                 {"request": fast(clip, out_dir + "/b.mp4", width=120, height=160, showVignette=True,
                                  showProgressBar=True, copyAudio=True), "onEvent": ch(32)},
                 {"request": fast(clip, s.path("nowhere", "c.mp4")), "onEvent": ch(33)}):
        s.call("export_fast", args)

    # The exact export: start, frames, finish or cancel.
    def exact(src, dst, **over):
        r = {"sourcePath": src, "outputPath": dst, "width": 160, "height": 120, "totalFrames": 3,
             "copyAudio": True, "bitrate": 1000000}
        r.update(over)
        return r
    frames = s.path("clips", "frames.rgba")
    size = 160 * 120 * 4
    for args in ({}, {"request": {"sourcePath": clip}}, {"request": exact(missing, out_dir + "/e.mp4")}):
        s.call("export_start", args)
    # A source that is no video is refused at the start, with the probe's text, and takes no
    # job number.
    s.call("export_start", {"request": exact(notes, out_dir + "/e.mp4")})
    s.call("export_finish", {"jobId": "export-0"})
    s.call("export_start", {"request": exact(clip, out_dir + "/e.mp4")})
    job = "export-0"
    s.call("export_push_frame", {}, headers={"x-job-id": job})
    s.call("export_push_frame", None, bodyFile=frames, bodyLength=size)
    s.call("export_push_frame", None, headers={"x-job-id": "export-9"}, bodyFile=frames, bodyLength=size)
    s.call("export_push_frame", None, headers={"x-job-id": job}, bodyFile=frames, bodyLength=100)
    for k in range(3):
        s.call("export_push_frame", None, headers={"x-job-id": job}, bodyFile=frames, bodyOffset=k * size,
               bodyLength=size)
    s.call("export_push_frame", None, headers={"x-job-id": job}, bodyFile=s.path("clips", "absent"))
    for extra in (',"bodyLength":1e18', ',"bodyLength":-1', ',"bodyLength":1.5', ',"bodyOffset":%d' % (size * 4),
                  ',"bodyOffset":"0"'):
        i = s.next_id
        s.next_id += 1
        s.send_line('{"id":%d,"cmd":"export_push_frame","headers":{"x-job-id":"%s"},"bodyFile":%s%s}'
                    % (i, job, json.dumps(frames), extra))
        s.take([i])
    s.call("export_finish", {})
    s.call("export_finish", {"jobId": 0})
    s.call("export_finish", {"jobId": job})
    s.call("export_finish", {"jobId": job})
    s.call("probe_media", {"path": out_dir + "/e.mp4"})
    s.call("export_start", {"request": exact(clip, out_dir + "/f.mp4", copyAudio=False, totalFrames=2)})
    s.call("export_push_frame", None, headers={"x-job-id": "export-1"}, bodyFile=frames, bodyLength=size)
    s.call("export_cancel", {"jobId": "export-1"})
    s.call("export_cancel", {"jobId": "export-1"})
    s.call("export_cancel", {})
    # Fewer frames than asked for: the audio sets the length.
    s.call("export_start", {"request": exact(clip, out_dir + "/g.mp4", totalFrames=90)})
    s.call("export_push_frame", None, headers={"x-job-id": "export-2"}, bodyFile=frames, bodyLength=size)
    s.call("export_finish", {"jobId": "export-2"})
    s.call("probe_media", {"path": out_dir + "/g.mp4"})

    # Projects and the recent list.
    target = s.path("projects", "my clip.qlproj")
    for args in ({}, {"videoPath": clip}, {"videoPath": "/x/y"}, {"videoPath": 1}):
        s.call("suggested_project_path", args)
    for args in ({"project": project()}, {"path": target}, {"path": target, "project": {"version": 1}},
                 {"path": target, "project": project(words=[{"text": "a"}])},
                 {"path": s.path("none", "x", "p.qlproj"), "project": project()},
                 {"path": target, "project": project()},
                 {"path": s.path("projects", "two.qlproj"), "project": project(language=None, words=[])}):
        s.call("save_project", args)
    for args in ({}, {"path": target}, {"path": s.path("projects", "two.qlproj")}, {"path": missing},
                 {"path": notes}, {"path": s.path("clips", "newer.qlproj")}, {"path": s.path("clips")}):
        s.call("load_project", args)
    s.call("list_recents")
    for args in ({}, {"path": clip}, {"path": clip, "isProject": "yes", "now": "n"},
                 {"path": clip, "isProject": False, "now": "2026-12-15T10:00:00.000Z"},
                 {"path": target, "isProject": True, "now": "2026-12-15T11:00:00.000Z"},
                 {"path": clip, "isProject": False, "now": "2026-12-15T12:00:00.000Z"}):
        s.call("push_recent", args)
    s.call("list_recents")
    s.call("clear_recents")
    s.call("list_recents")
    s.call("clear_recents")

    # Request lines the host cannot take as calls.
    s.call_line("not json")
    s.call_line("[1,2]")
    s.call_line('{"id":"x","cmd":"default_model_id"}')
    s.call_line('{"id":{"a":[1,2.5,null]},"cmd":"default_model_id","args":{}}')
    s.call_line('{"cmd":"default_model_id"}')
    s.call_line('{"id":5.25,"cmd":7}')
    s.call_line('{"id":6,"cmd":"default_model_id","args":[1]}')
    s.call_line('{"id":7,"cmd":"probe_media","args":{"path":"\\ud800"}}')
    s.call_line('{"id":8,"cmd":"probe_media","args":{"path":"%s"}}' % "/nowhere/\udca9.mp4")
    s.close()


def unreachable_session(out):
    port = closed_port()
    s = Session("unreachable", out, {"QUILLET_MODEL_BASE_URL": "http://127.0.0.1:%d" % port}, port)
    s.call("download_model", {"id": "tiny", "onEvent": "__CHANNEL__:1"})
    s.call("list_models")
    s.close()


def run():
    out = []
    server = ModelServer()
    try:
        main_session(out, server)
        unreachable_session(out)
    finally:
        server.close()
    return "\n".join(out) + "\n"


def main():
    global HOST, BIN
    args = [a for a in sys.argv[1:] if a != "--record"]
    if len(args) != 2:
        sys.exit(__doc__)
    HOST = os.path.abspath(args[0])
    BIN = os.path.dirname(HOST)
    got = run()
    if "--record" in sys.argv:
        with open(args[1], "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(got)
        print("recorded %d lines to %s" % (got.count("\n"), args[1]))
        return
    with open(args[1], encoding="utf-8", errors="surrogateescape") as f:
        want = f.read()
    if got == want:
        print("host replay: %d lines identical" % got.count("\n"))
        return
    sys.stdout.writelines(difflib.unified_diff(want.splitlines(True), got.splitlines(True), "recorded", "replayed"))
    sys.exit(1)


if __name__ == "__main__":
    main()
