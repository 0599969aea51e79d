"""What every window suite shares: the application under WebKitWebDriver (through Debian's
python3-selenium), the check recorder, page calls, clips, screenshots and a fresh per-user
folder for the application.

A suite sets PREFIX[0] to its name, records checks with @check, and ends with finish().
"""

import os
import subprocess
import time
import traceback

from selenium.common.exceptions import TimeoutException
from selenium.common.exceptions import WebDriverException as WebDriverError
from selenium.webdriver.common.by import By  # noqa: F401
from selenium.webdriver.common.keys import Keys  # noqa: F401
from selenium.webdriver.remote.webdriver import WebDriver
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
APP = os.path.join(ROOT, "build", "bin", "quillet")
ARTIFACTS = os.path.join(ROOT, "build", "artifacts")

results = []
PREFIX = ["shell"]


class AppOptions(Options):
    # Selenium's defaults ask for WebKit's MiniBrowser on any platform, which the driver
    # refuses for another browser: ask for nothing but the browser options.
    @property
    def default_capabilities(self):
        return {}


class Session(WebDriver):
    """The application started by WebKitWebDriver with --automation; `env` is the driver's
    environment, which the application inherits. End it with quit()."""

    def __init__(self, binary, args=(), env=None, log_path=None):
        options = AppOptions()
        options.binary_location = binary
        for a in ("--automation", *args):
            options.add_argument(a)
        self.service = Service(log_path=log_path, env=env)
        self.service.start()
        try:
            super().__init__(command_executor=self.service.service_url, options=options, keep_alive=False)
        except Exception:
            self.service.stop()
            raise
        self._ended = False

    def quit(self):
        if self._ended:
            return
        self._ended = True
        try:
            super().quit()
        except Exception:  # the application may already be gone
            pass
        finally:
            self.service.stop()

    def execute_async(self, script, *args, timeout=60):
        self.set_script_timeout(timeout)
        return self.execute_async_script(script, *args)

    def wait_for(self, script, timeout=30, what="condition"):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if self.execute_script(script):
                    return
            except WebDriverError:
                pass
            time.sleep(0.1)
        raise TimeoutException(f"timed out waiting for {what}")


def check(name):
    """A check passes when it returns; it is skipped when it returns the reason it need not
    run (only for what the application does not do). A check that cannot run fails."""

    def wrap(fn):
        def run(*a):
            try:
                outcome = fn(*a)
                status = "SKIP" if isinstance(outcome, str) else "PASS"
                results.append((name, status, outcome if isinstance(outcome, str) else ""))
            except Exception as e:  # report and go on with the other checks
                detail = str(e) if isinstance(e, (AssertionError, WebDriverError)) else traceback.format_exc()
                if isinstance(e, WebDriverError) and not getattr(e, "msg", None):
                    # An empty WebDriver message says nothing of where it failed.
                    detail = traceback.format_exc()
                results.append((name, "FAIL", detail))
            print(f"[{PREFIX[0]}] {results[-1][1]} {name} {results[-1][2]}", flush=True)

        return run

    return wrap


def expect(cond, message):
    if not cond:
        raise AssertionError(message)


# Calls a command the way the page's bridge does; resolves to [ok, value].
CALL = """
const [cmd, args, done] = arguments;
window.webkit.messageHandlers.quillet.postMessage(JSON.stringify({cmd, args})).then(
  (t) => done([t[0] === "1", JSON.parse(t.slice(1))]), (e) => done([false, "transport: " + e]));
"""


def call(s, cmd, args=None):
    return s.execute_async(CALL, cmd, args or {})


def answer(s, *answers):
    """The answers the next file dialogs give, in order, instead of showing."""
    got = call(s, "shell:automation.answer_dialogs", {"answers": list(answers)})
    expect(got == [True, None], f"answer_dialogs: {got}")


def app_pid(s):
    """The application's process, started by the driver."""
    kids = [k for k in children_of(s.service.process.pid) if "quillet" in open(f"/proc/{k}/comm").read()]
    return kids[0] if kids else None


def wait_loaded(s):
    s.wait_for(
        "return document.readyState === 'complete' && !!window.__QUILLET__ &&"
        " document.getElementById('root').childElementCount > 0",
        what="the page to load and the interface to mount",
    )


def make_clip(folder, name="clip one.mp4", seconds=3, size="320x240"):
    os.makedirs(folder, exist_ok=True)
    clip = os.path.join(folder, name)
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", f"testsrc=size={size}:rate=30:duration={seconds}",
         "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-shortest", clip],
        check=True, timeout=120,
    )
    return clip


def screenshot(path):
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1280x860",
         "-i", os.environ["DISPLAY"] + "+0,0", "-frames:v", "1", path],
        check=True, timeout=30,
    )



def activate_menu(target):
    """Chooses an item of the application menu, as the desktop's menu does."""
    subprocess.run(
        ["gdbus", "call", "--session", "--dest", "com.quillet.desktop", "--object-path", "/com/quillet/desktop",
         "--method", "org.gtk.Actions.Activate", "menu", f"[<'{target}'>]", "{}"],
        check=True, capture_output=True, timeout=10,
    )


def children_of(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        kids.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return kids


def fresh_env(work):
    """The application's environment with a per-user folder of its own under work."""
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    return env, home


def install_test_model(home, file_name="ggml-base.bin"):
    """Makes a catalogue model count as downloaded: the tests' random-weight model under its file name."""
    models = os.path.join(home, ".local/share", "com.quillet.desktop", "models")
    os.makedirs(models, exist_ok=True)
    subprocess.run([os.path.join(ROOT, "build", "bin", "quillet_make_test_model"), os.path.join(models, file_name)],
                   check=True, capture_output=True, timeout=120)


def finish():
    """Prints the summary; the exit status is 1 when any check failed."""
    prefix = PREFIX[0]
    failed = [r for r in results if r[1] == "FAIL"]
    skipped = [r for r in results if r[1] == "SKIP"]
    for name, _, detail in failed:
        print(f"[{prefix}] failed: {name}\n{detail}")
    print(f"{len(results) - len(failed) - len(skipped)} passed, {len(failed)} failed, {len(skipped)} skipped")
    return 1 if failed else 0
