"""The update road in the real window: the application installed into a prefix, a loopback
release server with a package signed by a key made here, the banner's cards, the install by
folder exchange, and the restart into the new version.

Run inside a private session bus and X server (scripts/test.d/update.sh does that).
"""

import base64
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import (  # noqa: E402
    ARTIFACTS, PREFIX, ROOT, Keys, Session, WebDriverError, call, check, children_of, expect, finish, fresh_env,
    install_test_model, make_clip, screenshot, wait_loaded,
)
from editor import answer, correct_first_line  # noqa: E402
from ownership import write_project  # noqa: E402
from axe import audit  # noqa: E402

PREFIX[0] = "update"


def versions():
    """The running version (the project's) and the next minor one, which the build's
    quillet_next_version reports."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        major, minor, patch = re.search(r"project\(quillet VERSION (\d+)\.(\d+)\.(\d+)", f.read()).groups()
    return f"{major}.{minor}.{patch}", f"{major}.{int(minor) + 1}.0", f"{major}.{int(minor) + 2}.0"


OLD, NEW, LATER = versions()


class Release:
    """The files the server offers, and how slowly it sends the package."""

    def __init__(self, folder):
        self.folder = folder
        self.seconds = 4.0  # spread the package over this long, so its progress shows
        self.manifest_delay = 0.0  # hold the manifest's answer this long
        self.manifest_stalls = False  # send the manifest's head, then nothing while this holds
        self.requests = []


def serve(release):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            release.requests.append(self.path)
            path = os.path.join(release.folder, os.path.basename(self.path))
            if not os.path.isfile(path):
                self.send_error(404)
                return
            data = open(path, "rb").read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if not path.endswith(".tar.gz"):
                deadline = time.time() + 60
                while release.manifest_stalls and time.time() < deadline:
                    time.sleep(0.1)
                time.sleep(release.manifest_delay)
                self.wfile.write(data)
                return
            steps = 80
            for i in range(steps):
                self.wfile.write(data[i * len(data) // steps:(i + 1) * len(data) // steps])
                self.wfile.flush()
                time.sleep(release.seconds / steps)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def install_prefix(prefix):
    subprocess.run(["cmake", "--install", os.path.join(ROOT, "build"), "--prefix", prefix, "--strip"],
                   check=True, stdout=subprocess.DEVNULL, timeout=300)
    return os.path.join(prefix, "lib", "quillet")


def new_version_of(app_dir, folder):
    """A copy of the application folder whose executable reports the next version."""
    shutil.copytree(app_dir, folder, symlinks=True)
    exe = os.path.join(folder, "quillet")
    shutil.copy2(os.path.join(ROOT, "build", "bin", "quillet_next_version"), exe)
    subprocess.run(["strip", exe], check=True)
    return folder


def release(key, app_dir, version, base_url, out, notes):
    with open(os.path.join(out, "notes.txt"), "w") as f:
        f.write(notes)
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "release"), "--key", key, "--base-url", base_url,
                    "--out", out, "--app-dir", app_dir, "--version", version, "--notes", os.path.join(out, "notes.txt")],
                   check=True, stdout=subprocess.DEVNULL, timeout=300)


def card(s):
    """The update card's title, body and buttons, or None when it is not shown."""
    return s.execute_script("""
const c = document.querySelector('.dt-update[role=status]');
if (!c) return null;
const t = (sel) => { const e = c.querySelector(sel); return e ? e.innerText : null; };
return {title: t('.dt-update-title'), body: t('.dt-update-body'), live: c.getAttribute('aria-live'),
        buttons: [...c.querySelectorAll('.dt-update-actions button')].map((b) => b.textContent),
        fill: (c.querySelector('.progress-fill') || {style: {}}).style.width || null};
""")


def wait_card(s, title, timeout=30):
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        last = card(s)
        if last and last["title"] == title:
            return last
        time.sleep(0.1)
    raise AssertionError(f"no card {title!r} (last {last})")


def press(s, label):
    s.execute_script("""
const b = [...document.querySelectorAll('.dt-update-actions button')].find((b) => b.textContent === arguments[0]);
b.click();
""", label)


def pixel(path, x, y):
    out = subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-vf", f"crop=1:1:{x}:{y}", "-f", "rawvideo",
         "-pix_fmt", "rgb24", "-"],
        check=True, capture_output=True, timeout=30,
    ).stdout
    return tuple(out[:3])


def settled_screenshot(s, name):
    s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
    time.sleep(0.3)
    path = os.path.join(ARTIFACTS, name)
    screenshot(path)
    return path


def app_pids(driver_pid, exe):
    """The application processes the driver started from the installed prefix."""
    folder = os.path.dirname(os.path.realpath(exe))
    return [p for p in children_of(driver_pid) if os.path.realpath(f"/proc/{p}/exe").startswith(folder)]


CHANNEL = """
const [rid, done] = arguments;
const seen = [];
const o = window.__QUILLET__.channel;
window.__QUILLET__.channel = (id, m) => { if (id === 777002) seen.push(m); o(id, m); };
window.webkit.messageHandlers.quillet.postMessage(JSON.stringify({cmd: "shell:updater.download_and_install",
    args: {rid, onEvent: "__CHANNEL__:777002"}}))
  .then((t) => done({reply: t, seen}), (e) => done({reply: "transport: " + e, seen}));
"""


@check("the update client's operations answer: a refused package installs nothing")
def client_refuses_bad_package(s, w):
    got = call(s, "shell:updater.check")
    expect(got[0] is True and got[1]["version"] == NEW and got[1]["currentVersion"] == OLD, f"check: {got}")
    expect(got[1]["body"] == w["notes"] and got[1]["date"].endswith("Z"), f"notes and date: {got}")
    # A package that does not match its signature.
    good = open(w["package"], "rb").read()
    with open(w["package"], "wb") as f:
        f.write(good[:-100] + bytes(100))
    w["release"].seconds = 0
    try:
        out = s.execute_async(CHANNEL, got[1]["rid"], timeout=120)
    finally:
        with open(w["package"], "wb") as f:
            f.write(good)
        w["release"].seconds = 4.0
    reply = out["reply"]
    expect(reply.startswith("0") and "signature is not valid" in reply, f"download_and_install: {reply}")
    events = [m["event"] for m in out["seen"]]
    expect(events[0] == "Started" and set(events[1:]) == {"Progress"}, f"events: {events}")
    expect(out["seen"][0]["data"]["contentLength"] == len(good), f"started: {out['seen'][0]}")
    expect(sum(m["data"]["chunkLength"] for m in out["seen"][1:]) == len(good), "chunks do not add up")
    expect(open(os.path.join(w["app_dir"], "quillet"), "rb").read() == w["old_exe"], "the installation changed")
    expect(sorted(os.listdir(os.path.dirname(w["app_dir"]))) == ["quillet"], "an update left files behind")


@check("about 5 s after start the card shows the new version with its notes")
def available(s, w):
    c = wait_card(s, f"Version {NEW} is available", timeout=30)
    waited = time.time() - w["loaded"]
    expect(3.5 <= waited <= 20, f"the card came {waited:.1f} s after the page loaded")
    expect(c["live"] == "polite" and c["buttons"] == ["Later", "Update now"], f"card: {c}")
    expect(c["body"] == w["notes"], f"notes: {c['body']!r}")
    settled_screenshot(s, "update-available.png")
    audit(s, "update", "the update card, light")


@check("Update now downloads with a progress bar, then the card says it is installed")
def downloading(s, w):
    press(s, "Update now")
    c = wait_card(s, f"Downloading {NEW}\u2026", timeout=10)
    deadline = time.time() + 10
    while time.time() < deadline and not (c and c["fill"] and 20 < float(c["fill"].rstrip("%")) < 90):
        time.sleep(0.1)
        c = card(s)
    expect(c and c["title"].startswith("Downloading") and " of " in (c["body"] or ""), f"progress card: {c}")
    settled_screenshot(s, "update-downloading.png")
    c = wait_card(s, f"Version {NEW} is installed", timeout=60)
    expect(c["buttons"] == ["Later", "Restart"], f"ready card: {c}")
    settled_screenshot(s, "update-installed.png")
    exe = os.path.join(w["app_dir"], "quillet")
    expect(open(exe, "rb").read() == w["new_exe"], "the new executable is not in place")
    expect(sorted(os.listdir(os.path.dirname(w["app_dir"]))) == ["quillet"], "the old installation was left behind")
    expect(os.path.isfile(os.path.join(w["app_dir"], "ffmpeg")) and os.path.isdir(os.path.join(w["app_dir"], "fonts")),
           "the new folder is not whole")


QUESTION = "document.querySelector('[role=alertdialog]') && document.querySelector('[role=alertdialog]').innerText"


def answer_question(s, label):
    s.execute_script("[...document.querySelectorAll('[role=alertdialog] button')].find((b) => b.textContent === arguments[0]).click()",
                     label)


@check("Restart with an unsaved edit asks first; Cancel keeps the edit and the running version")
def restart_asks(s, w):
    clip = make_clip(os.path.join(w["work"], "media"), "talk.mp4", 3)
    project = write_project(os.path.join(w["work"], "media", "talk.qlproj"), clip, ["Words", "from", "before."])
    answer(s, project)
    call(s, "shell:event.emit", {"event": "menu://open-project", "payload": None})
    s.wait_for("return !!document.querySelector('.tx-row')", timeout=30, what="the project's transcript")
    correct_first_line(s, "An edit not yet saved.")
    press(s, "Restart")
    s.wait_for(f"return !!({QUESTION})", timeout=10, what="the question")
    text = s.execute_script(f"return {QUESTION}")
    expect(text.startswith("Save changes to “talk” before restarting?"), f"question {text!r}")
    settled_screenshot(s, "update-restart-question.png")
    answer_question(s, "Cancel")
    time.sleep(1)
    running = open(f"/proc/{w['pids'][0]}/exe", "rb").read(1 << 20)
    expect(running == w["old_exe"][: 1 << 20], "Cancel restarted the application")
    lines = s.execute_script("return [...document.querySelectorAll('.tx-row .tx-text')].map(e => e.textContent)")
    expect(lines[:1] == ["An edit not yet saved."], f"the edit is gone: {lines}")


@check("Restart runs the new version in the same process")
def restart(s, w):
    pids = w["pids"]
    expect(len(pids) == 1, f"application processes {pids}")
    press(s, "Restart")
    # The unsaved edit is asked about first; Discard lets the restart go.
    s.wait_for(f"return !!({QUESTION})", timeout=10, what="the question about the unsaved edit")
    try:
        answer_question(s, "Discard")
    except WebDriverError:
        pass  # the process may be replaced before the answer travels back
    deadline = time.time() + 20
    running = ""
    while time.time() < deadline:
        time.sleep(0.5)
        try:
            running = os.readlink(f"/proc/{pids[0]}/exe")
        except OSError:
            break
        if open(f"/proc/{pids[0]}/exe", "rb").read(1 << 20) == w["new_exe"][: 1 << 20]:
            break
    expect(running == os.path.join(w["app_dir"], "quillet"), f"the process runs {running!r}")
    expect(open(f"/proc/{pids[0]}/exe", "rb").read() == w["new_exe"], "the process does not run the new executable")
    # The restarted window shows the page again: its title strip (white) over the window.
    shot = os.path.join(ARTIFACTS, "update-restarted.png")
    deadline = time.time() + 30
    strip = None
    while time.time() < deadline:
        time.sleep(1)
        screenshot(shot)
        strip = pixel(shot, 640, 43)
        if all(c >= 250 for c in strip):
            break
    expect(strip and all(c >= 250 for c in strip), f"the restarted window shows no page (title strip {strip})")


def menu_check_fails(s, w, why):
    """Check for Updates… finds the release, and Update now fails with `why` in the card and
    leaves the installation as it was."""
    call(s, "shell:event.emit", {"event": "menu://check-updates", "payload": None})
    wait_card(s, f"Version {LATER} is available", timeout=20)
    press(s, "Update now")
    c = wait_card(s, "Update failed", timeout=60)
    expect(why in (c["body"] or "") and c["buttons"] == ["Dismiss"], f"card: {c}")
    expect(open(os.path.join(w["app_dir"], "quillet"), "rb").read() == w["new_exe"], "a refused update changed files")
    expect(sorted(os.listdir(os.path.dirname(w["app_dir"]))) == ["quillet"], "a refused update left files behind")
    press(s, "Dismiss")
    return c


def write_manifest(w, version, signature=None, url=None):
    manifest = json.load(open(w["manifest"]))
    manifest["version"] = version
    entry = manifest["platforms"]["linux-x86_64"]
    entry["signature"] = signature or entry["signature"]
    entry["url"] = url or entry["url"]
    with open(w["manifest"], "w") as f:
        json.dump(manifest, f)


@check("the new version reports itself, says it is up to date, and shows a failed update")
def new_version(env, w):
    # Short waits on a stalled server, so that the stalled check below answers soon.
    env = dict(env, QUILLET_UPDATER_WAIT_SECONDS="3")
    s = Session(w["exe"], env=env, log_path=os.path.join(ARTIFACTS, "webdriver-update-2.log"))
    try:
        wait_loaded(s)
        loaded = time.time()
        got = call(s, "shell:updater.check")
        expect(got == [True, None], f"check from {NEW} against {NEW}: {got}")
        # Past the silent check (which finds nothing and shows nothing), so that the menu's
        # checks are not ignored as overlapping it.
        time.sleep(max(0.0, loaded + 6.5 - time.time()))
        expect(card(s) is None, f"the silent check showed {card(s)}")
        w["release"].manifest_delay = 1.5
        call(s, "shell:event.emit", {"event": "menu://check-updates", "payload": None})
        c = wait_card(s, "Checking for updates\u2026", timeout=10)
        expect(c["body"] is None and c["buttons"] == [], f"card: {c}")
        settled_screenshot(s, "update-checking.png")
        w["release"].manifest_delay = 0.0
        c = wait_card(s, "You\u2019re up to date", timeout=20)
        expect(c["body"] == "Quillet is running the latest version." and c["buttons"] == ["OK"], f"card: {c}")
        settled_screenshot(s, "update-uptodate.png")
        press(s, "OK")
        time.sleep(0.3)
        expect(card(s) is None, "OK did not hide the card")
        # A server that sends the manifest's head and then nothing: the check still answers.
        w["release"].manifest_stalls = True
        try:
            call(s, "shell:event.emit", {"event": "menu://check-updates", "payload": None})
            wait_card(s, "Checking for updates\u2026", timeout=10)
            c = wait_card(s, "Update failed", timeout=60)
        finally:
            w["release"].manifest_stalls = False
        expect("The release manifest did not arrive whole" in (c["body"] or ""), f"stalled check: {c}")
        press(s, "Dismiss")
        genuine = json.load(open(w["manifest"]))["platforms"]["linux-x86_64"]["signature"]
        # A newer release whose package is signed by another key.
        manifest = json.load(open(w["manifest"]))
        manifest["version"] = LATER
        with open(w["manifest"], "w") as f:
            json.dump(manifest, f)
        other = os.path.join(w["work"], "other")
        subprocess.run(["minisign", "-G", "-W", "-p", other + ".pub", "-s", other + ".key"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["minisign", "-S", "-s", other + ".key", "-m", w["package"], "-x", other + ".sig"], check=True,
                       stdout=subprocess.DEVNULL)
        manifest["platforms"]["linux-x86_64"]["signature"] = base64.b64encode(open(other + ".sig", "rb").read()).decode()
        with open(w["manifest"], "w") as f:
            json.dump(manifest, f)
        got = call(s, "shell:updater.check")
        expect(got[0] and got[1]["currentVersion"] == NEW and got[1]["version"] == LATER, f"check: {got}")
        w["release"].seconds = 0
        call(s, "shell:event.emit", {"event": "menu://check-updates", "payload": None})
        wait_card(s, f"Version {LATER} is available", timeout=20)
        press(s, "Update now")
        c = wait_card(s, "Update failed", timeout=60)
        expect("signature is not valid" in (c["body"] or "") and c["buttons"] == ["Dismiss"], f"card: {c}")
        settled_screenshot(s, "update-failed.png")
        expect(open(os.path.join(w["app_dir"], "quillet"), "rb").read() == w["new_exe"], "a refused update changed files")
        press(s, "Dismiss")
        # The genuine package of the running version, replayed under the higher version.
        write_manifest(w, LATER, signature=genuine)
        menu_check_fails(s, w, f"the package is signed as version {NEW}, but the release manifest offers {LATER}")
        # A package offered over plain http from anywhere but the loopback test server.
        write_manifest(w, LATER, url="http://download.quillet.app/quillet.tar.gz")
        call(s, "shell:event.emit", {"event": "menu://check-updates", "payload": None})
        c = wait_card(s, "Update failed", timeout=20)
        expect("is not an https:// address" in (c["body"] or ""), f"plain http package: {c}")
    finally:
        s.quit()


# Where the focus is, where the card is, and whether the one covers the other or is cut off.
FOCUS_PLACE = """
const e = document.activeElement, card = document.querySelector('.dt-update');
if (!e || e === document.body) return null;
const r = e.getBoundingClientRect(), c = card.getBoundingClientRect();
const label = (e.getAttribute('aria-label') || e.textContent || '').trim().slice(0, 40);
return {name: label, inCard: card.contains(e), covered: r.bottom > c.top && r.top < c.bottom && r.right > c.left && r.left < c.right,
        shown: r.top >= 0 && r.bottom <= innerHeight, drop: e.classList.contains('dt-drop')};
"""

# The contrast of a missing recent item's name and its label against the panel, from the
# colours the page computes (a disabled control is outside axe's contrast rule).
MISSING_CONTRAST = """
const rgb = (s) => s.match(/[\\d.]+/g).slice(0, 3).map(Number);
const lum = (c) => { const [r, g, b] = c.map((v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
                     return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
const item = document.querySelector('.dt-recent.missing');
let bg = null;
for (let n = item; n && !bg; n = n.parentElement) { const c = getComputedStyle(n).backgroundColor; if (!c.startsWith('rgba(0, 0, 0, 0)')) bg = rgb(c); }
const seen = (sel) => { const e = item.querySelector(sel); let o = 1; for (let n = e; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity);
                        return {ratio: ratio(rgb(getComputedStyle(e).color), bg), opacity: o}; };
return {name: seen('.dt-recent-name'), label: seen('.dt-recent-missing')};
"""


@check("at the smallest window with four recents and the card, Tab reaches every control uncovered; a missing item reads at 4.5:1")
def smallest_window(env, w, home):
    install_test_model(home)
    # The release as published, offered as the later version: the checks before left it refused.
    with open(w["manifest"], "w") as f:
        f.write(w["released"])
    write_manifest(w, LATER)
    videos = []
    for i in range(4):
        videos.append(os.path.join(home, f"recent video {i + 1}.mp4"))
        open(videos[-1], "wb").close()
    for theme in ("light", "dark"):
        themed = dict(env, GTK_THEME="Adwaita:dark") if theme == "dark" else {k: v for k, v in env.items() if k != "GTK_THEME"}
        s = Session(w["exe"], env=themed, log_path=os.path.join(ARTIFACTS, f"webdriver-update-small-{theme}.log"))
        try:
            wait_loaded(s)
            if theme == "light":
                # Four and only four, whatever the checks before opened.
                expect(call(s, "clear_recents", {})[0], "clear_recents")
                for i, v in enumerate(videos):
                    got = call(s, "push_recent", {"path": v, "isProject": False, "now": f"2026-01-0{i + 1}T10:00:00Z"})
                    expect(got[0], f"push_recent: {got}")
                os.remove(videos[0])  # the oldest one goes missing
                s.get("app://localhost/index.html")
                wait_loaded(s)
            wait_card(s, f"Version {LATER} is available", timeout=30)
            s.set_window_rect(width=600, height=400)
            time.sleep(0.5)
            inner = s.execute_script("return [innerWidth, innerHeight, document.querySelectorAll('.dt-recent').length]")
            expect(inner[0] == 1040 and inner[1] == 700 and inner[2] == 4, f"page and recents {inner}")
            missing = s.execute_script(MISSING_CONTRAST)
            expect(all(m["ratio"] >= 4.5 and m["opacity"] == 1 for m in missing.values()), f"{theme}: missing item {missing}")
            s.execute_script("document.querySelector('.dt-drop').focus()")
            seen = []
            for _ in range(30):
                s.switch_to.active_element.send_keys(Keys.TAB)
                time.sleep(0.15)
                f = s.execute_script(FOCUS_PLACE)
                if not f or f["drop"]:
                    break
                seen.append(f["name"])
                if f["inCard"]:
                    continue
                expect(not f["covered"] and f["shown"], f"{theme}: {f['name']!r} is under the card or off the page: {f}")
            expect("Change model" in seen and "Open a project…" in seen, f"{theme}: Tab reached {seen}")
            s.execute_script("document.querySelector('.dt-home-actions button:last-child').focus()")
            settled_screenshot(s, f"update-smallest-window-{theme}.png")
            audit(s, "update", f"home at the smallest window with the card, {theme}")
        finally:
            s.quit()


def main():
    for name in ("quillet", "quillet_next_version"):
        if not os.path.exists(os.path.join(ROOT, "build", "bin", name)):
            print(f"[update] FAIL build/bin/{name} is missing (build first)")
            return 1
    os.makedirs(ARTIFACTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quillet-update-")
    env, home = fresh_env(work)
    try:
        app_dir = install_prefix(os.path.join(work, "prefix"))
        exe = os.path.join(work, "prefix", "bin", "quillet")
        new_dir = new_version_of(app_dir, os.path.join(work, "new", "quillet"))
        key = os.path.join(work, "release")
        subprocess.run(["minisign", "-G", "-W", "-p", key + ".pub", "-s", key + ".key"], check=True,
                       stdout=subprocess.DEVNULL)
        srv = os.path.join(work, "srv")
        os.makedirs(srv)
        rel = Release(srv)
        server = serve(rel)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        notes = "Captions follow the words more closely.\nFaster exports."
        release(key + ".key", new_dir, NEW, base, srv, notes)
        w = {
            "work": work, "app_dir": app_dir, "exe": exe, "release": rel, "notes": notes,
            "manifest": os.path.join(srv, "latest.json"),
            "released": open(os.path.join(srv, "latest.json")).read(),
            "package": os.path.join(srv, f"quillet-{NEW}-linux-x86_64.tar.gz"),
            "old_exe": open(os.path.join(app_dir, "quillet"), "rb").read(),
            "new_exe": open(os.path.join(new_dir, "quillet"), "rb").read(),
        }
        env.update(QUILLET_UPDATER_ENDPOINT=base + "/latest.json",
                   QUILLET_UPDATER_PUBKEY=base64.b64encode(open(key + ".pub", "rb").read()).decode())
        s = Session(exe, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-update.log"))
        try:
            wait_loaded(s)
            w["loaded"] = time.time()
            # Found now: once the update is swapped in, the process's file is the old one.
            w["pids"] = app_pids(s.service.process.pid, exe)
            client_refuses_bad_package(s, w)
            available(s, w)
            downloading(s, w)
            restart_asks(s, w)
            restart(s, w)
        finally:
            for pid in w.get("pids", []):
                try:
                    os.kill(pid, 15)
                except ProcessLookupError:
                    pass
            s.quit()
        new_version(env, w)
        smallest_window(env, w, home)
        server.shutdown()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
